// Process-wide objects are torn down by exit steps in a fixed order. Every
// object has a row below; at exit the steps run from the highest row to the
// lowest, whatever the order in which they were registered. That keeps, for
// instance, the effect manager going before the main storage, the main
// storage before the log, and the log before the objects of rows 1 to 13
// (whose steps therefore must not log).
//
// Objects torn down by a step are held through owning pointers (or built on
// first use), never as plain statics with destructors: static destruction
// does not follow the rows, and a step must not touch a destroyed object.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum EExitStep {
    EXIT_STEP_DEBUG_INFO = 1,
    EXIT_STEP_OBJECT_INSPECTOR = 2,
    EXIT_STEP_INDEX_BUFFER_POOL = 3,
    EXIT_STEP_LOCALIZATION = 4,
    EXIT_STEP_APPLICATION_NAME = 5,
    EXIT_STEP_STARTUP_ENTRY_NAME = 6,
    EXIT_STEP_OVERLAY = 7,
    EXIT_STEP_VERTEX_BUFFER_POOL = 8,
    EXIT_STEP_RENDER_QUEUE_MAP = 9,
    EXIT_STEP_GEOM_OBJECT_LIST = 10,
    EXIT_STEP_TUNING_PARSE_ERROR = 11,
    EXIT_STEP_SQRT_TABLE = 12,
    EXIT_STEP_EXTERN_LOG = 13,
    EXIT_STEP_LOG = 14,
    EXIT_STEP_RENDER_STATE_MANAGER = 15,
    EXIT_STEP_MATERIAL_MAP = 16,
    EXIT_STEP_TEXTURE_CACHE = 17,
    EXIT_STEP_TEXTURE_CACHE_SINGLETON = 18,
    EXIT_STEP_MAIN_STORAGE = 19,
    EXIT_STEP_SOUND_OBJECT_LIST = 20,
    EXIT_STEP_DIRECT_INPUT = 21,
    EXIT_STEP_MOUSE_DEVICE = 22,
    EXIT_STEP_DEPTH_BUFFER_LIST = 23,
    EXIT_STEP_CONTROLLED_CAMERA = 24,
    EXIT_STEP_BLUR_LIST = 25,
    EXIT_STEP_EFFECT_MANAGER = 26,
    EXIT_STEP_SCENE_DESCRIPTORS = 27,
    EXIT_STEP_EFFECT_TEXT_PROCESSOR = 28,
};

// An ordered list of exit steps. The program has one (GetExitSteps), run when
// static objects are destroyed; tests make their own.
class CExitStepList {
public:
    CExitStepList() = default;
    ~CExitStepList();
    CExitStepList(const CExitStepList&) = delete;
    CExitStepList& operator=(const CExitStepList&) = delete;

    // Steps of the same row run in the reverse order of their registration.
    void Register(int row, std::function<void()> step, const char* name);

    // Runs every pending step once, highest row first. Steps registered while
    // running (a step that creates something) run too.
    void Run();

    size_t GetPendingCount() const { return m_Steps.size(); }

private:
    struct TStep {
        int row;
        unsigned serial;
        std::function<void()> step;
        std::string name;
    };
    std::vector<TStep> m_Steps;
    unsigned m_Serial = 0;
};

// The program's list; its steps run at exit, after the program entry returned.
CExitStepList& GetExitSteps();

void RegisterExitStep(int row, std::function<void()> step, const char* name);

// Registers a step from a namespace-scope static, before the program entry.
struct CExitStepRegistrar {
    CExitStepRegistrar(int row, std::function<void()> step, const char* name) {
        RegisterExitStep(row, std::move(step), name);
    }
};

// Helper for singletons held by an owning pointer: the step deletes the object
// when there is one and clears the pointer.
template <typename T>
void DeleteSingleton(T*& instance) {
    T* doomed = instance;
    instance = nullptr;
    delete doomed;
}
