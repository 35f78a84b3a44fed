/*
 * Tests of the exit-step list, the singleton-delete helper, the reference counter, and a real
 * process exit that runs the program's registered steps while the log is still open. The steps run
 * by row and not in the order they were registered. Each step runs at most once. A step may
 * register another step while the list is running.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "Engine/ExitSteps.h"
#include "Engine/Log.h"
#include "Engine/RefCounter.h"
#include "Engine/Storage.h"
#include "TempFolder.h"

TEST(ExitSteps, RunByRowHighestFirstWhateverTheRegistrationOrder) {
    std::vector<int> order;
    {
        CExitStepList steps;
        for (int row :
             {EXIT_STEP_LOG, EXIT_STEP_DEBUG_INFO, EXIT_STEP_EFFECT_MANAGER, EXIT_STEP_MAIN_STORAGE})
            steps.Register(
                row, [&order, row] { order.push_back(row); }, "step");
        // A step that makes something registers its own step; it still runs.
        steps.Register(
            EXIT_STEP_EFFECT_TEXT_PROCESSOR,
            [&order, &steps] {
                // This step registers a new step while the list is running. The expected order
                // shows that the new step still runs, in its own row's place.
                order.push_back(EXIT_STEP_EFFECT_TEXT_PROCESSOR);
                steps.Register(
                    EXIT_STEP_MATERIAL_MAP, [&order] { order.push_back(EXIT_STEP_MATERIAL_MAP); }, "late");
            },
            "first");
    }  // the destructor runs the steps
    // The expected order follows the rows alone; the order of the registration loop above plays no
    // part.
    EXPECT_EQ(order, (std::vector<int>{EXIT_STEP_EFFECT_TEXT_PROCESSOR, EXIT_STEP_EFFECT_MANAGER,
                                       EXIT_STEP_MAIN_STORAGE, EXIT_STEP_MATERIAL_MAP, EXIT_STEP_LOG,
                                       EXIT_STEP_DEBUG_INFO}));
}

TEST(ExitSteps, SingletonStepFindsNullOrDeletes) {
    struct Tracked {
        explicit Tracked(int* d) : deleted(d) {}
        ~Tracked() { ++*deleted; }
        int* deleted;
    };
    int deleted = 0;
    // A null pointer tests that the helper ignores it and deletes nothing.
    Tracked* never = nullptr;
    Tracked* made = new Tracked(&deleted);
    CExitStepList steps;
    steps.Register(
        EXIT_STEP_MOUSE_DEVICE, [&never] { DeleteSingleton(never); }, "mouse");
    steps.Register(
        EXIT_STEP_CONTROLLED_CAMERA, [&made] { DeleteSingleton(made); }, "camera");
    // An explicit Run empties the list. A second Run finds no pending steps, so the count stays at
    // 1.
    steps.Run();
    EXPECT_EQ(deleted, 1);
    // The helper deletes the object and also sets the caller's pointer to null.
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(steps.GetPendingCount(), 0u);
    steps.Run();  // nothing left to do
    EXPECT_EQ(deleted, 1);
}

TEST(RefCounter, SecondReleaseDeletes) {
    struct Counted : RefCounter {
        explicit Counted(int* d) : deleted(d) {}
        ~Counted() override { ++*deleted; }
        int* deleted;
    };
    int deleted = 0;
    Counted* object = new Counted(&deleted);
    // A new object starts with a count of 0, and Release returns the count left after the release.
    EXPECT_EQ(object->GetRefCount(), 0);
    object->AddRef();
    object->AddRef();
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deleted, 1);

    // Only the release from 1 to 0 deletes: one without a holder does not.
    {
        Counted onStack(&deleted);
        // Releasing at a count of 0 returns 0 without deleting, so the object on the stack is
        // destroyed only by its own scope.
        EXPECT_EQ(onStack.Release(), 0);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(onStack.GetRefCount(), 0);
    }
    EXPECT_EQ(deleted, 2);  // its own destructor, once
}

// Runs in a child process: the main storage and two steps are registered, and then the process
// exits normally so that static destruction runs the steps.
TEST(ExitSteps, ProcessExitKeepsTheLogForLaterRowsOnly) {
    CTempFolder dir;
    const std::string path = dir / "exit.log";
    // The child process runs the real exit: static destruction runs the
    // program's steps, the main storage among them.
    EXPECT_EXIT(
        {
            OpenLogFile(path.c_str());
            GetMainStorage();
            RegisterExitStep(
                EXIT_STEP_EFFECT_MANAGER, [] { LogPrint("late row\n"); }, "effects");
            RegisterExitStep(
                EXIT_STEP_OVERLAY, [] { LogPrint("early row\n"); }, "overlay");
            LogPrint("running\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("running\n"), std::string::npos);
    EXPECT_NE(text.str().find("late row\n"), std::string::npos);
    // The effect-manager step's line reaches the file but the overlay step's line does not, so the
    // overlay row runs after the log file has been closed.
    EXPECT_EQ(text.str().find("early row"), std::string::npos);
}
