/*
 * Checks a packed scene file in two ways: Checker walks the parsed ScenePack::Scene message for
 * duplicate names, values out of range, dangling references, parent loops, mesh byte sizes,
 * indices and bone weights, and then the player's own Scene loader runs on the file while its
 * error lines are collected from the global log. CheckFile reads the file within the size bound,
 * takes "<base>.textures" next to it as the texture folder, runs CheckBytes, then mounts the
 * file's folder in main storage, borrows or makes a device through LoaderDevice, loads, and
 * unmounts. Dump prints counts and names from the message and the object tree the loader builds.
 * Problems come back as text lines, and an empty list means none were found.
 */
#include "SceneCheck.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <d3d9.h>

#include "Engine/CBufferManager.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/SystemUtils.h"
#include "SceneLoading.h"
#include "SceneWriter.h"
#include "ScenePack/Scene.pb.h"

namespace SceneCheck {

namespace {

// The map kinds a texture map may name; any other name is reported.
const char* const kMapKinds[] = {"Diffuse", "Diffuse2",  "Diffuse3",   "Bump",     "Environment", "Alpha",
                                 "Light",   "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};

// Through the platform, as the player opens files: Windows names in any case,
// and no more than the loader itself would take.
bool ReadFile(const std::string& path, std::string* bytes) {
    return ReadFileBounded(path.c_str(), kSceneBytesLimit, *bytes);
}

// The path goes through QfNativePath before stat, so the name is looked up as the platform layer
// resolves it; any existing entry counts.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(QfNativePath(path).c_str(), &st) == 0;
}

// "a/b/c.sss" gives "a/b"; a path with no slash gives ".".
std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "a/b/c.sss" gives "c.sss"; a path with no slash is returned whole.
std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gathers every problem in the message rather than stopping at the first one. Run is the only
// entry, and the findings are then read from problems.
class Checker {
public:
    explicit Checker(const std::string& textureFolder) : m_TextureFolder(textureFolder) {}

    // The order matters: images before materials, which look them up; materials and object names
    // before the meshes, which refer to both.
    void Run(const ScenePack::Scene& scene) {
        std::set<std::string> images;
        for (const auto& image : scene.textureimage()) {
            // insert gives false for a name already in the set, so each repeat is reported once.
            if (!images.insert(image.name()).second) Report("texture image \"" + image.name() + "\" is stored twice");
            if (image.data().empty()) Report("texture image \"" + image.name() + "\" has no data");
        }
        std::set<std::string> materials;
        for (const auto& material : scene.material()) {
            std::string where = "material \"" + material.name() + "\"";
            if (!materials.insert(material.name()).second) Report(where + " is defined twice");
            if (material.has_alpharef() && (material.alpharef() < 0 || material.alpharef() > 255))
                Report(where + ": alphaRef " + std::to_string(material.alpharef()) + " is outside 0..255");
            for (const auto& map : material.texturemap()) {
                bool known = false;
                for (const char* kind : kMapKinds) known = known || map.typename_() == kind;
                if (!known) Report(where + ": unknown map kind \"" + map.typename_() + "\"");
                if (map.texcoordchannel() < 0 || map.texcoordchannel() > 7)
                    Report(where + ": texture-coordinate channel " + std::to_string(map.texcoordchannel()) +
                           " is outside 0..7");
                // A texture is found either when an embedded image has exactly its name or, when a
                // folder is set, when a file of that name is in the folder.
                for (const std::string& texture : map.texture())
                    if (!images.count(texture) &&
                        !(m_TextureFolder.size() && FileExists(m_TextureFolder + "/" + texture)))
                        Report(where + ": texture \"" + texture + "\" is neither embedded nor in the textures folder");
            }
        }
        // Every object name, for references and uniqueness.
        std::map<std::string, int> names;
        std::map<std::string, std::string> parents;
        auto addObject = [&](const ScenePack::ObjectProperties& object) {
            // The count reaches 2 only once, so a name defined three times is reported once.
            if (++names[object.name()] == 2) Report("object \"" + object.name() + "\" is defined twice");
            // For a repeated name, the parent of its last definition is the one kept.
            parents[object.name()] = object.parentname();
            CheckObject(object);
        };
        for (const auto& geom : scene.geomobject()) addObject(geom.object());
        for (const auto& light : scene.light()) addObject(light.object());
        for (const auto& camera : scene.camera()) {
            addObject(camera.object());
            if (camera.projectionmatrix().values_size() != 16)
                Report("camera \"" + camera.object().name() + "\": projection has " +
                       std::to_string(camera.projectionmatrix().values_size()) + " values, not 16");
        }
        // Parent chains end at the root; a loop would hang the hierarchy.
        // Each name is walked once: a walk stops at a name already settled,
        // so a chain of any length costs its length, not its square.
        enum State { kNew, kOnPath, kDone };
        // kNew is the default value, so state[] of a name not yet seen reads as unvisited.
        std::map<std::string, State> state;
        std::vector<std::string> path;
        for (const auto& entry : parents) {
            path.clear();
            std::string at = entry.first;
            // A walk climbs through parents until it reaches a name that is not an object (the
            // root's empty parent, or a missing one, which this check does not report) or a name
            // already visited.
            while (names.count(at) && state[at] == kNew) {
                state[at] = kOnPath;
                path.push_back(at);
                at = parents[at];
            }
            // Meeting a name still on this walk's path closes a loop. Example: A→B, B→C, C→B
            // reports C and B but not A, which only leads into the loop.
            if (names.count(at) && state[at] == kOnPath) {
                // Every member of the loop is its own ancestor.
                for (size_t k = path.size(); k-- > 0;) {
                    Report("object \"" + path[k] + "\" is its own ancestor");
                    if (path[k] == at) break;
                }
            }
            // Names done here stop later walks at once.
            for (const std::string& name : path) state[name] = kDone;
        }
        for (const auto& geom : scene.geomobject()) CheckGeometry(geom, materials, names);
    }

    std::vector<std::string> problems;

private:
    void Report(const std::string& text) { problems.push_back(text); }

    // Needs at least one key frame, 16 values per matrix, strictly rising times, a non-negative
    // start and, when there is more than one frame, an animTimeEnd equal to the last key time.
    // Times 0, 100, 100 report frame 2.
    void CheckObject(const ScenePack::ObjectProperties& object) {
        std::string where = "object \"" + object.name() + "\"";
        if (object.matrixframe_size() == 0) Report(where + " has no key frame");
        int last = 0;
        for (int i = 0; i < object.matrixframe_size(); ++i) {
            const auto& frame = object.matrixframe(i);
            if (frame.matrix().values_size() != 16)
                Report(where + ": key frame " + std::to_string(i) + " has " +
                       std::to_string(frame.matrix().values_size()) + " values, not 16");
            if (i > 0 && frame.time() <= last)
                Report(where + ": key frame " + std::to_string(i) + " does not follow the one before in time");
            last = frame.time();
        }
        if (object.matrixframe_size() > 1 && object.animtimeend() != last)
            Report(where + ": animTimeEnd " + std::to_string(object.animtimeend()) +
                   " is not the last key time " + std::to_string(last));
        if (object.animtimestart() < 0) Report(where + ": negative animTimeStart");
    }

    void CheckMesh(const std::string& where, const ScenePack::Mesh& mesh, const std::set<std::string>& materials,
                   const std::map<std::string, int>& names) {
        int format = mesh.vertexformat();
        int stride = SceneWriter::VertexSize(format);
        // A stride of 0 means the format is not known, and without it the byte sizes below cannot
        // be checked.
        if (stride == 0) {
            Report(where + ": vertex format 0x" + Hex(format) + " is not one of the scene formats");
            return;
        }
        // Indices are 16-bit, which caps the vertex count at 65535.
        if (mesh.numvertices() < 0 || mesh.numvertices() > 65535)
            Report(where + ": " + std::to_string(mesh.numvertices()) + " vertices (at most 65535)");
        // A negative count is taken as 0, and the product is formed in 64 bits; 100 vertices of 32
        // bytes need 3200 bytes.
        if (uint64_t(mesh.vertices().size()) != uint64_t(std::max(0, mesh.numvertices())) * stride)
            Report(where + ": " + std::to_string(mesh.vertices().size()) + " vertex bytes for " +
                   std::to_string(mesh.numvertices()) + " vertices of " + std::to_string(stride) + " bytes");
        if (mesh.numindices() % 3 != 0 || mesh.numindices() < 0)
            Report(where + ": index count " + std::to_string(mesh.numindices()) + " is not a multiple of 3");
        if (uint64_t(mesh.indices().size()) != uint64_t(std::max(0, mesh.numindices())) * 2)
            Report(where + ": " + std::to_string(mesh.indices().size()) + " index bytes for " +
                   std::to_string(mesh.numindices()) + " indices");
        // Only indices that are both counted and present in the bytes are read, so a short buffer
        // is never read past its end.
        size_t indexCount = std::min<size_t>(mesh.indices().size() / 2, size_t(std::max(0, mesh.numindices())));
        for (size_t i = 0; i < indexCount; ++i) {
            // Little-endian 16-bit index; only the first one out of range is reported.
            unsigned index = uint8_t(mesh.indices()[2 * i]) | (uint8_t(mesh.indices()[2 * i + 1]) << 8);
            if (int(index) >= mesh.numvertices()) {
                Report(where + ": index " + std::to_string(index) + " is past the vertices");
                break;
            }
        }
        if (!materials.count(mesh.materialname()))
            Report(where + ": material \"" + mesh.materialname() + "\" does not exist");
        if (!SceneWriter::IsSkinned(format)) return;
        std::set<int> slots;
        for (const auto& bone : mesh.bone()) {
            // A palette index must lie in 0..255 and below the bone count; only the valid ones
            // become usable slots.
            if (bone.index() < 0 || bone.index() > 255 || bone.index() >= mesh.bone_size())
                Report(where + ": bone \"" + bone.name() + "\" has palette index " + std::to_string(bone.index()) +
                       " outside its palette");
            else
                slots.insert(bone.index());
            if (!names.count(bone.name())) Report(where + ": bone \"" + bone.name() + "\" names no object");
        }
        // Limited by the vertex bytes actually there, like the index walk above.
        size_t count = std::min<size_t>(size_t(std::max(0, mesh.numvertices())), mesh.vertices().size() / stride);
        for (size_t v = 0; v < count; ++v) {
            // Three float weights are read at byte 12 of each vertex and four slot bytes at byte
            // 24; the fourth weight is 1 minus the others. Weights 0.5, 0.3, 0.2 leave about 0 for
            // the fourth, so its slot needs no bone.
            const char* blend = mesh.vertices().data() + v * stride + 12;
            float w[3];
            std::memcpy(w, blend, 12);
            float all[4] = {w[0], w[1], w[2], 1 - w[0] - w[1] - w[2]};
            for (int j = 0; j < 4; ++j) {
                uint8_t slot = uint8_t(blend[12 + j]);
                if (all[j] > 1e-6f && !slots.count(slot)) {
                    Report(where + ": vertex " + std::to_string(v) + " weighs bone slot " + std::to_string(slot) +
                           " that has no bone");
                    // One such vertex is enough; the mesh reports once and the walk ends.
                    return;
                }
            }
        }
    }

    // Checks each mesh of each frame, then requires frames after the first to rise in time and to
    // match frame 0 in mesh count and in each mesh's vertex count and format.
    void CheckGeometry(const ScenePack::GeomObject& geom, const std::set<std::string>& materials,
                       const std::map<std::string, int>& names) {
        std::string where = "object \"" + geom.object().name() + "\"";
        for (int f = 0; f < geom.meshframe_size(); ++f) {
            const auto& frame = geom.meshframe(f);
            for (int m = 0; m < frame.mesh_size(); ++m)
                CheckMesh(where + " frame " + std::to_string(f) + " mesh " + std::to_string(m), frame.mesh(m),
                          materials, names);
            if (f == 0) continue;
            const auto& first = geom.meshframe(0);
            if (frame.time() <= geom.meshframe(f - 1).time())
                Report(where + ": mesh frame " + std::to_string(f) + " does not follow the one before in time");
            if (frame.mesh_size() != first.mesh_size()) {
                Report(where + ": mesh frame " + std::to_string(f) + " has another number of meshes");
                // With another mesh count, comparing mesh by mesh could index past frame 0's
                // meshes.
                continue;
            }
            for (int m = 0; m < frame.mesh_size(); ++m)
                if (frame.mesh(m).numvertices() != first.mesh(m).numvertices() ||
                    frame.mesh(m).vertexformat() != first.mesh(m).vertexformat())
                    Report(where + ": mesh frame " + std::to_string(f) + " mesh " + std::to_string(m) +
                           " differs from the first frame");
        }
    }

    // Uppercase hex of the bits as unsigned: 258 gives "102".
    static std::string Hex(int value) {
        char text[16];
        std::snprintf(text, sizeof(text), "%X", unsigned(value));
        return text;
    }

    // Empty means no folder is searched for textures.
    std::string m_TextureFolder;
};

// The device the loader creates its textures on, as in the player: the
// caller's when it has one, else a headless one of our own for the check's
// span, released with everything made on it.
class LoaderDevice {
public:
    // Borrows the device the state manager already holds; otherwise it creates a 64 × 64 windowed
    // HAL device and installs it in the state manager. If that fails, Get returns null.
    LoaderDevice() {
        CRenderStateManager* states = CRenderStateManager::GetInstance();
        m_Device = states->GetDevice();
        if (m_Device) return;
        m_D3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (!m_D3D) return;
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        if (FAILED(m_D3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_Owned)) ||
            !m_Owned) {
            m_Owned = nullptr;
            return;
        }
        states->SetDevice(m_Owned);
        m_Device = m_Owned;
    }
    // Only a device made here is torn down; a borrowed one is left as it was.
    ~LoaderDevice() {
        if (m_Owned) {
            // The program-wide holders of device objects let go of them
            // before the device goes, as at the player's exit.
            EffectManager::ReleaseInstance();
            EnvironmentMap::ClearCubeCache();
            ReleaseNormalizationCubeMap();
            DestroyDebugInfo();
            CRenderToTexture::ClearDepthBufferCache();
            CVertexBufferManager::DestroyInstance();
            CIndexBufferManager::DestroyInstance();
            CRenderStateManager::DestroyInstance();
            m_Owned->Release();
        }
        if (m_D3D) m_D3D->Release();
    }
    IDirect3DDevice9* Get() const { return m_Device; }

private:
    // m_Owned is set only when the device was created here, and m_Device is what Get returns,
    // whether borrowed or owned.
    IDirect3D9* m_D3D = nullptr;
    IDirect3DDevice9* m_Owned = nullptr;
    IDirect3DDevice9* m_Device = nullptr;
};

// Indents two spaces per level and stops below depth limit, so a very deep tree cannot recurse
// without bound. Types 0..3 are named, any other prints "?", and key frames are listed only when
// there is more than one.
void DumpTree(Object* object, int depth, std::ostringstream& out, int limit) {
    if (depth > limit) return;
    out << std::string(size_t(depth) * 2, ' ') << object->name;
    const char* kinds[] = {"geometry", "light", "camera", "node"};
    int type = object->GetType();
    out << " (" << (type >= 0 && type < 4 ? kinds[type] : "?");
    if (type == 0) {
        GeomObject* geom = static_cast<GeomObject*>(object);
        if (geom->GetNumMeshes())
            out << ", " << geom->GetNumMeshes() << " meshes, " << geom->GetInfoVertexCount() << " vertices, "
                << geom->GetInfoFaceCount() << " faces";
        if (geom->meshFrames.size()) out << ", " << geom->meshFrames.size() << " mesh frames";
    }
    if (object->GetKeyFrameCount() > 1) out << ", " << object->GetKeyFrameCount() << " key frames";
    out << ")\n";
    for (Object* child : object->children) DumpTree(child, depth + 1, out, limit);
}

}  // namespace

// A partial parse lets a message with missing required fields still be checked, listing those
// fields first; only malformed bytes end the check with a single problem.
std::vector<std::string> CheckBytes(const std::string& bytes, const std::string& textureFolder) {
    ScenePack::Scene scene;
    std::vector<std::string> problems;
    if (!scene.ParsePartialFromString(bytes)) {
        problems.push_back("the file is not a valid scene message (malformed data)");
        return problems;
    }
    if (!scene.IsInitialized()) problems.push_back("missing required fields: " + scene.InitializationErrorString());
    Checker checker(textureFolder);
    checker.Run(scene);
    problems.insert(problems.end(), checker.problems.begin(), checker.problems.end());
    return problems;
}

// The texture folder drops the last four characters of the base name: "scenes/Fish01.sss" gives
// "scenes/Fish01.textures", and names under four characters are used whole.
std::vector<std::string> CheckFile(const std::string& name) {
    // The folder and base name are taken from the file as it is on disk.
    const std::string path = QfNativePath(name);
    std::string bytes;
    if (!ReadFile(path, &bytes)) return {"cannot read " + path};
    std::string base = BaseName(path);
    std::string textures = Folder(path) + "/" + (base.size() < 4 ? base : base.substr(0, base.size() - 4)) +
                           ".textures";
    std::vector<std::string> problems = CheckBytes(bytes, textures);
    // The player's own loader must take the file without a complaint.
    Storage::CDiskStorage folder;
    folder.SetPath(Folder(path).c_str());
    // Mounted so that the loader finds the file by its base name, as it finds its own scenes;
    // removed again once the scene is gone.
    GetMainStorage()->AddStorage(&folder, false);
    // Only log text written after this point belongs to this check.
    size_t logStart = g_Log.GetText().size();
    {
        // Without a device no texture could load, and the check would report
        // nothing but that.
        LoaderDevice device;
        if (!device.Get()) {
            problems.push_back("no Direct3D device to load the textures on; the loader did not run");
        } else {
            Scene scene(device.Get());
            scene.LoadScene(base, nullptr);
        }
    }
    GetMainStorage()->RemoveStorage(&folder);
    std::string log = g_Log.GetText();
    std::istringstream lines(log.size() > logStart ? log.substr(logStart) : std::string());
    std::string line;
    // The loader's complaints: its error lines in each of the spellings it
    // uses ("ERROR", "Error", "FAILED").
    while (std::getline(lines, line))
        if (line.find("ERROR") != std::string::npos || line.find("Error") != std::string::npos ||
            line.find("FAILED") != std::string::npos) {
            // The text after the first " - " is kept, so "Scene - Error loading" becomes "loader:
            // Error loading".
            size_t dash = line.find(" - ");
            problems.push_back("loader: " + (dash == std::string::npos ? line : line.substr(dash + 3)));
        }
    return problems;
}

// False only when the file cannot be read or parsed; unlike CheckFile, the loader runs here with
// no device.
bool Dump(const std::string& path, std::string* text) {
    std::string bytes;
    if (!ReadFile(path, &bytes)) return false;
    ScenePack::Scene message;
    if (!message.ParsePartialFromString(bytes)) return false;
    std::ostringstream out;
    out << "file: " << path << " (" << bytes.size() << " bytes)\n";
    out << "texture images: " << message.textureimage_size() << "\nmaterials: " << message.material_size()
        << "\ngeometric objects: " << message.geomobject_size() << "\nlights: " << message.light_size()
        << "\ncameras: " << message.camera_size() << "\n";
    for (const auto& image : message.textureimage())
        out << "image " << image.name() << " (" << image.data().size() << " bytes)\n";
    for (const auto& material : message.material()) {
        out << "material " << material.name();
        for (const auto& map : material.texturemap()) {
            out << " [" << map.typename_();
            for (const auto& t : map.texture()) out << " " << t;
            out << "]";
        }
        out << "\n";
    }
    for (const auto& light : message.light()) out << "light " << light.object().name() << "\n";
    for (const auto& camera : message.camera()) out << "camera " << camera.object().name() << "\n";
    // The tree as the player builds it.
    Storage::CDiskStorage folder;
    folder.SetPath(Folder(path).c_str());
    GetMainStorage()->AddStorage(&folder, false);
    {
        Scene scene(nullptr);
        scene.LoadScene(BaseName(path), nullptr);
        out << "tree:\n";
        // The depth limit of 64 bounds the printed tree.
        DumpTree(scene.root, 0, out, 64);
    }
    GetMainStorage()->RemoveStorage(&folder);
    *text = out.str();
    return true;
}

}  // namespace SceneCheck
