/*
 * Exercises the receive queue through the store's public calls against a catalogue holding two
 * projects. Items are built with fixed times, queued, moved between statuses and read back, either
 * as the ordered list or as a map keyed by run. The status test is one long sequence in which each
 * step depends on the rows left by the one before it.
 */
#include <map>

#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using domain::PendingReceive;

// Times are offsets in seconds from one fixed base, so a larger sec sorts later in the queue.
Time At(int64_t sec) { return Time::FromUnix(1735689600 + sec); }

// The name follows from the run, so "r1" gives "r1.zip". An error text is set only for the status
// "failed", which lets a test see whether a later step cleared it.
PendingReceive Item(const std::string& id, const std::string& project, const std::string& run,
                    const std::string& status, int64_t sec) {
  PendingReceive p;
  p.id = id;
  p.project_id = project;
  p.run_id = run;
  p.name = run + ".zip";
  p.folder = "PROJ_A";
  p.sources = "USB, NAS";
  p.status = status;
  p.attempts = 1;
  p.error = status == "failed" ? "нет файла" : "";
  p.created_at = At(sec);
  p.updated_at = At(sec);
  return p;
}

// Both projects must exist before anything is queued, because an item for an unknown project is
// refused.
class ReceiveQueueTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddPlacedProject("p1");
    AddPlacedProject("p2");
  }
  // A project holds at most one item per run, so no entry overwrites another. If the read fails,
  // the expectation is recorded and the map comes back empty; indexing a run that is not there
  // then yields a default item.
  std::map<std::string, PendingReceive> ByRun(const std::string& project) {
    std::map<std::string, PendingReceive> out;
    auto list = store->PendingReceivesForProject(ctx, project);
    EXPECT_TRUE(list) << list.error().Text();
    if (list)
      for (auto& p : *list) out[p.run_id] = p;
    return out;
  }
};

TEST_F(ReceiveQueueTest, EnqueueTwiceKeepsTheFirstIdAndCreatedTime) {
  Z_ASSERT_OK(store->EnqueuePendingReceive(ctx, Item("i-early", "p1", "r0", "pending", 1)));
  Z_ASSERT_OK(store->EnqueuePendingReceive(ctx, Item("i1", "p1", "r1", "pending", 5)));
  // Same project and run as i1 but a different id, time, status and error, so each column shows
  // whether it was replaced or kept.
  PendingReceive second = Item("i2", "p1", "r1", "failed", 9);
  second.attempts = 4;
  second.sources = "NAS";
  Z_ASSERT_OK(store->EnqueuePendingReceive(ctx, second));

  auto list = store->PendingReceivesForProject(ctx, "p1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].run_id, "r0");  // oldest first; the re-enqueued item keeps its place
  // The expected row is the second item with only the id and created_at of the first; updated_at
  // is therefore At(9).
  PendingReceive want = second;
  want.id = "i1";
  want.created_at = At(5);
  EXPECT_EQ((*list)[1], want);

  // The same item id for another run is a key violation.
  EXPECT_FALSE(store->EnqueuePendingReceive(ctx, Item("i1", "p2", "r9", "pending", 1)));
  // The id and run are both unused here, so the unknown project is what makes this insert fail.
  EXPECT_FALSE(store->EnqueuePendingReceive(ctx, Item("i9", "no-such-project", "r9", "pending", 1)));
}

TEST_F(ReceiveQueueTest, StatusMoves) {
  const char* statuses[] = {"pending", "running", "failed", "done", "canceled", "failed"};
  // Item i gets run r<i> and the i-th status: r0 is pending, r1 running, r2 and r5 failed, r3 done
  // and r4 canceled.
  for (int i = 0; i < 6; ++i)
    Z_ASSERT_OK(store->EnqueuePendingReceive(
        ctx, Item("i" + std::to_string(i), "p1", "r" + std::to_string(i), statuses[i], i)));
  // Run r1 exists in p1 too, which is allowed because runs are unique within a project only.
  Z_ASSERT_OK(store->EnqueuePendingReceive(ctx, Item("o1", "p2", "r1", "failed", 0)));

  auto count = store->CountPendingReceives(ctx, "p1");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3);  // pending and failed

  auto retried = store->RetryFailedReceives(ctx, "p1");
  ASSERT_TRUE(retried);
  // These are r2 and r5.
  EXPECT_EQ(*retried, 2);
  auto rows = ByRun("p1");
  EXPECT_EQ(rows["r2"].status, "pending");
  EXPECT_EQ(rows["r2"].error, "");
  EXPECT_EQ(rows["r2"].attempts, 1);
  EXPECT_EQ(rows["r1"].status, "running");
  EXPECT_EQ(ByRun("p2")["r1"].status, "failed");  // another project's queue is untouched

  // Puts r5 back to failed after the retry, so the cancel below meets both statuses it accepts.
  Z_ASSERT_OK(store->UpdatePendingReceive(ctx, "i5", "failed", "снова", 7, At(50)));
  // An update that matches no row is not an error.
  Z_ASSERT_OK(store->UpdatePendingReceive(ctx, "no-such", "done", "", 0, At(50)));
  auto canceled = store->CancelPendingReceives(ctx, "p1");
  ASSERT_TRUE(canceled);
  EXPECT_EQ(*canceled, 3);  // i0, i2 (pending) and i5 (failed)
  rows = ByRun("p1");
  EXPECT_EQ(rows["r1"].status, "running");
  EXPECT_EQ(rows["r3"].status, "done");
  EXPECT_EQ(rows["r5"].status, "canceled");
  EXPECT_EQ(rows["r5"].error, "снова");  // error and attempts are kept
  EXPECT_EQ(rows["r5"].attempts, 7);

  auto cleared = store->ClearFinishedReceives(ctx, "p1");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 5);  // r0, r2, r3, r4, r5
  rows = ByRun("p1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, "r1");

  auto none = store->CountPendingReceives(ctx, "no-such-project");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

// The queue rows go together with their project row, without a call to the store.
TEST_F(ReceiveQueueTest, DeletingTheProjectEmptiesItsQueue) {
  Z_ASSERT_OK(store->EnqueuePendingReceive(ctx, Item("i1", "p1", "r1", "pending", 0)));
  Exec("DELETE FROM projects WHERE id = 'p1'");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM pending_receives"), 0);
}

}  // namespace
}  // namespace zandoric::store
