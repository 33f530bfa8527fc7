// The editors' previews on a task's worker, aborted from another thread one second in:
// the statement a data preview, an SQL preview's lookup in another data set or an alias
// preview waits for ends with the cancel error, and nothing works on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Base/Errors.h"
#include "Core/AliasPreview.h"
#include "Core/BackgroundTask.h"
#include "Core/BackgroundTaskTestUtil.h"
#include "Core/PreviewEval.h"
#include "Database/CancelTestUtil.h"
#include "PreviewTestUtil.h"

namespace {

struct PreviewAbort : ::testing::Test, TPreviewWorld {
  PreviewAbort() { AddDataSet("endless", CancelTest::kEndlessCount); }

  // APreview on a thread that runs as a task, with the task's abort flag; the task is
  // aborted one second in.
  void ExpectAbortEndsIt(const std::function<void(const TPreviewEnv&)>& APreview) {
    auto task = std::make_shared<TBackgroundHandle>();
    std::string outcome = "no error";
    BackgroundTest::RunAsTaskAndAbort(task, [&] {
      TPreviewEnv env = Env();
      env.Abort = &task->Aborted;
      try {
        APreview(env);
      } catch (const EDBCancelled&) {
        outcome = "cancelled";
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    }, std::chrono::seconds(1));
    EXPECT_EQ(outcome, "cancelled");
    CancelTest::ExpectNothingRunsOn(nullptr);
  }
};

}  // namespace

TEST_F(PreviewAbort, DataPreview) {
  ExpectAbortEndsIt([&](const TPreviewEnv& AEnv) { ReadPreviewData(LocalID, CancelTest::kEndlessCount, nullptr, AEnv); });
}

TEST_F(PreviewAbort, SqlPreviewLookingUpAValueInAnotherDataSet) {
  // The lookup's statement is the one that waits; a cancelled lookup is no empty value.
  ExpectAbortEndsIt([&](const TPreviewEnv& AEnv) {
    TParamDict none;
    PreviewSQLText("SELECT {%= endless.VALUE(n) %} AS v", &none, LocalID, AEnv);
  });
}

TEST_F(PreviewAbort, AliasPreviewOfADataSetMarker) {
  ExpectAbortEndsIt([&](const TPreviewEnv& AEnv) {
    TAliasPreviewPlan plan = PlanAliasPreview("{% endless.n %}", AEnv);
    ASSERT_EQ(plan.Kind, TAliasPreviewKind::apDataSet);
    RunAliasPreview(plan, {}, AEnv);
  });
}

TEST_F(PreviewAbort, AliasPreviewOfMixedText) {
  ExpectAbortEndsIt([&](const TPreviewEnv& AEnv) {
    TAliasPreviewPlan plan = PlanAliasPreview("Total: {% endless.n %} rows", AEnv);
    RunAliasPreview(plan, {}, AEnv);
  });
}
