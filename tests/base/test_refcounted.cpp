/*
 * Tests that KvRefPtr adds a reference before it releases the old one and destroys the object at
 * zero. It also tests that the harness runs a function registered as a child in a second process
 * and returns its result as the exit code.
 */
#include <gtest/gtest.h>

#include "base/RefCounted.h"
#include "TestSupport.h"

namespace {

struct Counted : KvRefCounted {
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    int* destroyed_;
};

TEST(RefPtr, AssignAddsBeforeReleasingAndDestroysAtZero) {
    int destroyed = 0;
    auto* a = new Counted(&destroyed);
    {
        KvRefPtr<Counted> p(a);
        EXPECT_EQ(a->RefCount(), 1);
        p = a;  // the same object again: nothing changes
        EXPECT_EQ(a->RefCount(), 1);
        KvRefPtr<Counted> q = p;
        EXPECT_EQ(a->RefCount(), 2);
        // Assigning a new object drops q's reference to a and leaves p's reference. Both objects
        // die when the scope ends, so two are counted as destroyed.
        q = new Counted(&destroyed);
        EXPECT_EQ(a->RefCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

// The exit code is the argument count plus 40, so the two words "a b" give 42.
DK_CHILD(exit_with_args) { return int(dktest::ChildArgs().size()) + 40; }

TEST(Harness, ChildProcessRunsRegisteredFunction) { EXPECT_EQ(dktest::RunChild("exit_with_args", L"a b"), 42); }

}  // namespace
