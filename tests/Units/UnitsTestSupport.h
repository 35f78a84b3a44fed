// Shared pieces of the unit tests: a disk folder in the main storage for
// scripts, the log since a point, a small units scene and a fixed-step clock.
#pragma once

#include <gtest/gtest.h>

#include "Engine/DiskStorage.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "LuaBinding.h"
#include "LuaState.h"
#include "UnitController.h"

#include "SceneWriter.h"

#include "../../platform/tests/support/BoundedChild.h"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <memory>
#include <string>

namespace units_test {

inline std::string LoggedSince(size_t start)
{
    const std::string text = g_Log.GetText();
    return start < text.size() ? text.substr(start) : std::string();
}

inline size_t LogMark() { return g_Log.GetText().size(); }

#ifdef QF_BOUNDED_CHILD_ASAN
// The sanitizer's runtime gives it; the compiler here ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The heap the program holds outside the Lua state (whose own bound is
// tested elsewhere): what a script grew natively.
inline size_t NativeHeap(lua_State* L)
{
    // Under the sanitizer its own allocator serves every block, and glibc's
    // figures stand still.
#ifdef QF_BOUNDED_CHILD_ASAN
    const size_t used = __sanitizer_get_current_allocated_bytes();
#else
    const size_t used = mallinfo2().uordblks;
#endif
    const size_t script = Units::GetScriptMemory(L);
    return used > script ? used - script : 0;
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class ScriptFolder {
public:
    ScriptFolder()
    {
        char pattern[] = "/tmp/qf_units_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made ? made : "/tmp";
        storage.SetPath(folder.c_str());
        GetMainStorage()->AddStorage(&storage, false);
    }
    ~ScriptFolder()
    {
        GetMainStorage()->RemoveStorage(&storage);
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    void Write(const std::string& name, const SceneWriter::SceneFile& scene)
    {
        std::string bytes, error;
        ASSERT_TRUE(scene.Serialize(&bytes, &error)) << error;
        Write(name, bytes);
    }
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string folder;
    Storage::CDiskStorage storage;
};

// The fixed-step global clock of testing mode, 1/30 s per frame.
class FixedClock {
public:
    FixedClock()
    {
        m_Mode = GetTimerMode();
        SetDebugTimerMode();
        GetGlobalTimer()->SetSpeed(1.0f / 30.0f);
    }
    ~FixedClock() { SetTimerMode(m_Mode); }
    void Step() { GetGlobalTimer()->Update(); }

private:
    int m_Mode;
};

// A units scene file: for each name a dummy "<name>_Dummy01" at its place
// with a 2 x 2 x 2 box "<name>" under it, and a few plain markers.
inline SceneWriter::SceneFile UnitsScene(const std::vector<std::pair<std::string, std::array<float, 3>>>& units)
{
    SceneWriter::SceneFile file;
    file.AddMaterial("Mat", SceneWriter::MaterialColors::White());
    for (const auto& unit : units) {
        file.AddObject(unit.first + "_Dummy01", "",
                       SceneWriter::Translation(unit.second[0], unit.second[1], unit.second[2]));
        auto& box = file.AddObject(unit.first, unit.first + "_Dummy01", SceneWriter::Identity());
        SceneWriter::MeshData mesh;
        mesh.material = "Mat";
        for (int i = 0; i < 8; ++i) {
            SceneWriter::Vertex v;
            v.position[0] = (i & 1) ? 1.0f : -1.0f;
            v.position[1] = (i & 2) ? 1.0f : -1.0f;
            v.position[2] = (i & 4) ? 2.0f : 0.0f;
            mesh.vertices.push_back(v);
        }
        mesh.indices = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 4, 1, 1, 4, 5};
        SceneWriter::AddMesh(SceneWriter::AddMeshFrame(box, 0), mesh);
    }
    file.AddObject("Marker01", "", SceneWriter::Translation(10, 0, 0));
    // Two objects with a second of key frames each, for clips.
    auto& swing = file.AddObject("Swing", "", SceneWriter::Identity());
    SceneWriter::AddMatrixKey(*swing.mutable_object(), 990, SceneWriter::Translation(0, 0, 1));
    auto& sway = file.AddObject("Sway", "", SceneWriter::Identity());
    SceneWriter::AddMatrixKey(*sway.mutable_object(), 990, SceneWriter::Translation(1, 0, 0));
    file.AddObject("Marker02", "", SceneWriter::Translation(0, 10, 0));
    return file;
}

// The utility script the tests' unit scripts build on.
const char* const kScriptUtil = R"(
Vector = {}
Vector.__index = Vector
function Unit:Continue() coroutine.yield() end
)";

// A controller on a two-unit scene (units A and B) with the given unit
// script, its utility script and further files in the scripts' folder.
class ScriptHost {
public:
    explicit ScriptHost(const std::string& script, const std::string& util = kScriptUtil, bool walkSurface = false,
                        const std::vector<std::pair<std::string, std::string>>& files = {})
        : scene(nullptr)
    {
        folder.Write("UnitUtil.lua", util);
        folder.Write("Units.lua", script);
        for (const auto& file : files)
            folder.Write(file.first, file.second);
        folder.Write("hosttest.sss", UnitsScene({{"A", {0, 0, 0}}, {"B", {20, 0, 0}}}));
        scene.LoadScene("hosttest.sss", nullptr);
        controller = std::make_unique<Units::UnitController>();
        controller->SetUseWalkSurface(walkSurface);
        controller->Init(&scene, &tuning, "Units.lua", "UnitSurface.bin");
    }
    // Runs Lua text in the state and returns the string it leaves (or the
    // error text).
    std::string Eval(const std::string& code)
    {
        lua_State* L = controller->GetLuaState();
        const int top = lua_gettop(L);
        Units::ScriptEntry entry(L);
        std::string result;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            result = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        else
            result = Units::LuaValueToString(L, -1);
        lua_settop(L, top);
        return result;
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.Step();
            controller->Update();
        }
    }

    FixedClock clock;
    ScriptFolder folder;
    Scene scene;
    TuningControl tuning;
    std::unique_ptr<Units::UnitController> controller;
};

}  // namespace units_test
