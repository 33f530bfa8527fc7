/*
 * Tests the parameter-entry helpers: splitting option lists, checking a typed value against its
 * data type, splitting and joining multi-select values, choosing the option to show as selected,
 * and filling an input from the parameter cache or the default.
 */
#include <gtest/gtest.h>

#include "Core/ParamCache.h"
#include "Core/ParamInput.h"
#include "TestUtil.h"

using Items = std::vector<std::string>;

// Commas and blanks both separate items, single or double quotes group text, a doubled quote
// inside quotes stands for one, and items that end up empty are dropped.
TEST(ParamInput, SplitOptionsFollowsTheDelimitedTextRules) {
  struct TCase { std::string_view Options; Items Expected; };
  const TCase cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {R"('x', "y")", {"x", "y"}},                 // quotes go
      {"north south", {"north", "south"}},        // blanks separate too
      {R"("New York",Paris)", {"New York", "Paris"}},
      {R"("say ""hi""",b)", {R"(say "hi")", "b"}},  // a doubled quote inside stands for one
      {" , ,a,,  b , ", {"a", "b"}},              // empty items dropped
      {"''", {}},                                  // quotes round nothing leave an empty item
      {"'a',\"\"", {"a"}},
      {"北京,上海 广州", {"北京", "上海", "广州"}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    EXPECT_EQ(SplitOptions(c.Options), c.Expected);
  }
}

// Without a translator the message is the key itself.
TEST(ParamInput, ValidateParamByDataType) {
  // Error is the translation key that ValidateParam returns, or empty when the value is accepted.
  struct TCase { std::string_view Type, Value, Options, Error; };
  // Worked bounds: 2147483647 passes as an integer and 2147483648 does not, so integers keep to
  // the signed 32-bit range. An empty year passes, and multiselect values split at commas only, so
  // "a b" is one unknown item.
  const TCase cases[] = {
      {"year", "0999", "", "param.error.year"},
      {"year", "12345", "", "param.error.year"},
      {"year", "2026", "", ""},
      {"year", " 2026 ", "", ""},
      {"year", "1899", "", "param.error.year"},
      {"year", "", "", ""},
      {"integer", "-5", "", ""},
      {"integer", "+12", "", ""},
      {"integer", "2147483647", "", ""},
      {"integer", "2147483648", "", "param.error.integer"},
      {"integer", "1.5", "", "param.error.integer"},
      {"integer", "abc", "", "param.error.integer"},
      {"float", "-1.5e3", "", ""},
      {"float", ".5", "", ""},
      {"float", "1,5", "", "param.error.float"},
      {"float", "inf", "", "param.error.float"},
      {"month", "1", "", ""},
      {"month", "12", "", ""},
      {"month", "0", "", "param.error.month"},
      {"month", "13", "", "param.error.month"},
      {"select", "b", "a,b,c", ""},
      {"select", "B", "a,b,c", "param.error.select"},
      {"listbox", "d", "a,b,c", "param.error.select"},
      {"select", "New York", R"("New York",b)", ""},
      {"multiselect", "a,New York", R"(a,b,"New York")", ""},
      {"multiselect", "b, c", "a,b,c", ""},
      {"multiselect", "a,d", "a,b,c", "param.error.multiselect"},
      {"multiselect", "a b", "a,b,c", "param.error.multiselect"},  // split at "," only
      {"Integer", "abc", "", ""},                                   // type names are exact
      {"string", "anything", "", ""},
      {"multilines", "x\ny", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " '" + std::string(c.Value) + "'");
    EXPECT_EQ(ValidateParam(c.Type, c.Value, c.Options), c.Error);
  }
}

// Splitting trims items and drops empty ones; joining drops quote characters, so say "hi" comes
// out as say hi.
TEST(ParamInput, MultiValueSplitAndJoin) {
  EXPECT_EQ(SplitMultiValue(" a , New York,,b "), (Items{"a", "New York", "b"}));
  EXPECT_EQ(SplitMultiValue(""), Items{});
  EXPECT_EQ(JoinMultiValue({"b", "c"}), "b,c");
  EXPECT_EQ(JoinMultiValue({R"(say "hi")", "x"}), "say hi,x");
  EXPECT_EQ(JoinMultiValue({}), "");
}

// Returns the index of the second argument if present, else of the third, else 0; with no options
// it returns -1.
TEST(ParamInput, SelectedOptionIndex) {
  const Items abc = {"a", "b", "c"};
  EXPECT_EQ(SelectedOptionIndex(abc, "c", "b"), 2);
  EXPECT_EQ(SelectedOptionIndex(abc, "d", "b"), 1);
  EXPECT_EQ(SelectedOptionIndex(abc, "d", "x"), 0);
  EXPECT_EQ(SelectedOptionIndex({}, "a", "a"), -1);
}

// The cache is freed and the paths swapped before the test and restored after it, so the singleton
// reads this directory's file and leaves no state for other tests.
TEST(ParamInput, PrefillOrder) {
  TTempDir dir;
  const TAppPaths saved = GetAppPaths();
  TParamCache::FreeInstance();
  SetAppPaths(dir.Paths());
  dir.Write("param_cache.json", R"({"a":"cached","n":5,"e":""})");
  TParamDef a{"a", "string", "", "def a"}, b{"b", "string", "", "def b"}, e{"e", "string", "", "def e"},
      n{"n", "integer", "", "1"};
  EXPECT_EQ(ParamPrefill(a), "cached");
  EXPECT_EQ(ParamPrefill(b), "def b");
  EXPECT_EQ(ParamPrefill(e), "def e");  // an empty remembered value
  // A cached number comes back as its text, and it wins over the default "1".
  EXPECT_EQ(ParamPrefill(n), "5");
  TParamCache::FreeInstance();
  SetAppPaths(saved);
}
