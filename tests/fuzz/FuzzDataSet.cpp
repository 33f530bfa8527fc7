// Drives TDataSet's block and arena storage with edits taken from the input and checks
// every cell against a plain model after each one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Database/DataSet.h"

namespace {

// Every record has three fields, and the model keeps three values per row.
constexpr int Fields = 3;
using TModel = std::vector<std::vector<TValue>>;

// Once the input is used up, Byte returns 0, so a trailing operation gets zeros for a and b rather
// than reading past the end.
struct TInput {
  const uint8_t* P;
  size_t N;
  uint8_t Byte() {
    if (!N) return 0;
    --N;
    return *P++;
  }
};

// Aborts on the first mismatch in count or value so the fuzzer reports the input as a crash.
void Check(const TDataSet& ds, const TModel& model) {
  if (ds.RecordCount() != model.size()) std::abort();
  for (size_t r = 0; r < model.size(); ++r)
    for (int f = 0; f < Fields; ++f)
      if (!(ds.ValueAt(r, f) == model[r][size_t(f)])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput in{data, size};
  TDataSet ds;
  for (int f = 0; f < Fields; ++f) ds.AddField("f" + std::to_string(f));
  TModel model;
  // Maps a byte onto an existing row as b*97 mod size, for example size 10 and b 3 give 291 % 10 =
  // 1; it yields 0 for an empty model, so callers check emptiness first.
  auto row = [&](uint8_t b) { return model.empty() ? 0 : (size_t(b) * 97) % model.size(); };
  while (in.N) {
    // Every operation consumes three bytes: the opcode, a and b.
    const uint8_t op = in.Byte() % 10;
    const uint8_t a = in.Byte(), b = in.Byte();
    const int field = a % Fields;
    switch (op) {
      case 0: {  // append a run of records, sometimes enough to fill blocks
        // With the high bit of b set, (b & 0x7f) * 50 records are appended, up to 6350; otherwise
        // one. Each value goes to the record just appended, as model.back() does, and growth stops
        // at 20000 records.
        size_t n = (b & 0x80) ? size_t(b & 0x7f) * 50 : 1;
        for (size_t i = 0; i < n && model.size() < 20000; ++i) {
          ds.Append();
          model.emplace_back(Fields);
          ds.SetInteger(field, int64_t(i));
          model.back()[size_t(field)] = TValue::Integer(int64_t(i));
        }
        break;
      }
      case 1:
      case 2: {  // text of a length class chosen by the input
        if (model.empty()) break;
        // a below 200 is the length itself; larger a gives a*70, for example 255 gives 17850
        // characters.
        size_t r = row(b), len = a < 200 ? a : size_t(a) * 70;
        std::string text(len, char('a' + b % 26));
        ds.SetRecNo(r);
        if (op == 1) {
          ds.SetText(field, text);
          model[r][size_t(field)] = TValue::Text(text);
        } else {
          ds.SetBlob(field, text);
          model[r][size_t(field)] = TValue::Blob(text);
        }
        break;
      }
      case 3: {  // number or NULL
        if (model.empty()) break;
        size_t r = row(b);
        ds.SetRecNo(r);
        if (a & 1) {
          // Odd a stores a/3.0, and even a stores NULL.
          ds.SetFloat(field, a / 3.0);
          model[r][size_t(field)] = TValue::Float(a / 3.0);
        } else {
          ds.SetNull(field);
          model[r][size_t(field)] = TValue();
        }
        break;
      }
      case 4:
        if (!model.empty()) {
          size_t r = row(b);
          ds.DeleteAt(r);
          model.erase(model.begin() + long(r));
        }
        break;
      case 5: {
        // The order lists indices backwards, for example size 3 gives {2, 1, 0}, matching
        // std::reverse on the model.
        std::vector<size_t> order(model.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
        ds.Reorder(order);
        std::reverse(model.begin(), model.end());
        break;
      }
      case 6:
        if (!model.empty()) {
          // x and y may be the same row.
          size_t x = row(a), y = row(b);
          ds.SwapRecords(x, y);
          std::swap(model[x], model[y]);
        }
        break;
      case 7: {
        // Checks a copy and then move-assigns it back, exercising both the copy constructor and
        // move assignment.
        TDataSet copy = ds;
        Check(copy, model);
        ds = std::move(copy);
        break;
      }
      case 8:
        if (!model.empty() && model.size() < 20000) {
          size_t r = row(b);
          // Source and destination are the same data set, so the append reads a record of the set
          // it grows.
          ds.AppendRecordFrom(ds, r);
          model.push_back(model[r]);
        }
        break;
      case 9:
        // a of 0 clears every record; any other value reserves a*40 records, which must leave the
        // contents unchanged.
        if (a == 0) {
          ds.ClearRecords();
          model.clear();
        } else {
          ds.Reserve(size_t(a) * 40);
        }
        break;
    }
    Check(ds, model);
  }
  return 0;
}
