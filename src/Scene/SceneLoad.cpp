// Scene files: parsing into the store, and building objects from a stored
// message.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <cmath>
#include <map>
#include <memory>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "SceneLoading.h"
#include "ScenePack/Scene.pb.h"

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file, size_t bufferSize)
    : m_File(file), m_Buffer(bufferSize, 0) {
    int size = file ? file->Size() : 0;
    m_Remaining = size > 0 ? static_cast<uint32_t>(size) : 0;
}

bool StorageFileInputStream::Next(const void** data, int* size) {
    if (m_Failed || m_Remaining == 0) return false;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(m_Buffer.size(), m_Remaining));
    int read = m_File->Read(m_Buffer.data(), static_cast<int>(n));
    // Only the bytes the file delivered are handed out: the rest of the
    // buffer holds the previous piece and must never reach the parser.
    if (read <= 0) {
        m_Failed = true;
        return false;
    }
    uint32_t got = static_cast<uint32_t>(read);
    *data = m_Buffer.data();
    *size = static_cast<int>(got);
    m_HandedOut += got;
    m_Remaining -= std::min(got, m_Remaining);
    return true;
}

void StorageFileInputStream::BackUp(int count) {
    if (count <= 0 || m_Failed) return;
    int target = m_File->Tell() - count;
    m_File->Seek(target);
    if (m_File->Tell() != target) {
        m_Failed = true;
        return;
    }
    m_HandedOut -= static_cast<uint32_t>(count);
    m_Remaining += static_cast<uint32_t>(count);
}

bool StorageFileInputStream::Skip(int count) {
    if (m_Failed || count < 0 || static_cast<uint32_t>(count) > m_Remaining) return false;
    int target = m_File->Tell() + count;
    m_File->Seek(target);
    if (m_File->Tell() != target) {
        m_Failed = true;
        return false;
    }
    m_HandedOut += static_cast<uint32_t>(count);
    m_Remaining -= static_cast<uint32_t>(count);
    return true;
}

int64_t StorageFileInputStream::ByteCount() const {
    return m_HandedOut;
}

unsigned Scene::ParseSceneFile(const std::string& fileName) {
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(fileName.c_str());
    elementTotal = 0;
    if (!file) return 0;
    std::unique_ptr<ScenePack::Scene> message(new ScenePack::Scene());
    {
        StorageFileInputStream stream(file);
        google::protobuf::io::CodedInputStream coded(&stream);
        coded.SetTotalBytesLimit(kSceneBytesLimit);
        if (!message->ParseFromCodedStream(&coded) || stream.Failed())
            LogPrint("FAILED to parse scene file: %s\n", fileName.c_str());
    }
    storage->Close(file);
    elementTotal = static_cast<unsigned>(message->textureimage_size() + message->material_size() +
                                         message->geomobject_size() + message->camera_size() + message->light_size());
    parsedScenes[fileName] = std::move(message);
    return elementTotal;
}

namespace {

// Whether node is top or lies below it. The links made so far form no loop
// (each link is checked here before it is made), so the walk up ends.
bool IsInSubtree(const Object* node, const Object* top) {
    for (; node; node = node->parent)
        if (node == top) return true;
    return false;
}

D3DCOLOR PackAmbient(float r, float g, float b) {
    auto channel = [](float v) -> unsigned {
        if (v >= 1.0f) return 255;
        if (!(v > 0.0f)) return 0;
        return static_cast<unsigned>(v * 255 + 0.5f);
    };
    return (255u << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void Scene::LoadScene(const std::string& fileName, CLoadingProgressHandler* progress) {
    name = fileName;
    if (firstFileName.empty()) firstFileName = fileName;

    std::string folder = fileName.size() < 4 ? fileName : fileName.substr(0, fileName.size() - 4);
    folder += ".textures";
    std::unique_ptr<Storage::CDiskStorage> textures;
    if (DirectoryExists(folder)) {
        textures.reset(new Storage::CDiskStorage());
        textures->SetPath(folder.c_str());
        GetMainStorage()->AddStorage(textures.get(), false);
    }

    if (parsedScenes.find(fileName) == parsedScenes.end()) ParseSceneFile(fileName);
    std::unique_ptr<ScenePack::Scene>& entry = parsedScenes[fileName];
    if (!entry) {
        LogPrint("FAILED to load scene file: %s\n", fileName.c_str());
    } else {
        const ScenePack::Scene& message = *entry;
        unsigned counter = 0;
        auto report = [&]() {
            if (progress) progress->OnProgress(counter, elementTotal);
            ++counter;
        };

        TextureImageTable images;
        for (const ScenePack::TextureImage& image : message.textureimage()) {
            images[image.name()] = std::make_pair(static_cast<const void*>(image.data().data()), image.data().size());
            report();
        }
        for (const ScenePack::Material& record : message.material()) {
            AddMaterial(new Material(record, images, this));
            report();
        }

        bool hasAmbient = message.has_environment() && message.environment().has_ambient();
        D3DCOLOR packedAmbient = 0;
        std::vector<std::string> ambientExcluded;
        if (message.has_environment()) {
            for (const std::string& excluded : message.environment().ambientexcludedobject())
                ambientExcluded.push_back(excluded);
            if (hasAmbient) {
                const ScenePack::Color& c = message.environment().ambient();
                packedAmbient = PackAmbient(c.r(), c.g(), c.b());
                ambientColor = packedAmbient;
            }
        }

        ObjectTable loaded;
        std::vector<Object*> loadLights;
        for (const ScenePack::Light& record : message.light()) {
            Object* light = BuildLight(record);
            loadLights.push_back(light);
            loaded.emplace(light->name, light);
            report();
        }

        for (const ScenePack::GeomObject& record : message.geomobject()) {
            GeomObject* object = new GeomObject(record, this);
            if (hasAmbient &&
                std::find(ambientExcluded.begin(), ambientExcluded.end(), object->name) == ambientExcluded.end())
                object->SetAmbient(packedAmbient);
            for (Object* light : loadLights)
                if (LightExcludes(light, object->name)) object->AddExcludedLight(ToLight(light));
            loaded.emplace(object->name, object);
            report();
        }
        for (const ScenePack::Camera& record : message.camera()) {
            Camera* camera = new Camera(record);
            loaded.emplace(camera->name, camera);
            report();
            if (!currentCamera) currentCamera = camera;
        }

        std::vector<Object*> refused;
        for (auto& item : loaded) {
            Object* object = item.second;
            Object* parent = nullptr;
            if (!object->parentName.empty()) {
                // The first of the file's objects of that name.
                auto local = loaded.lower_bound(object->parentName);
                if (local != loaded.end() && local->first == object->parentName) {
                    parent = local->second;
                } else {
                    parent = GetObject(object->parentName);
                }
            }
            // A record naming itself, or one of its own descendants, as its
            // parent would make a loop that every walk of the hierarchy (the
            // recursive starts, the static flag, the destructor) never leaves.
            if (parent && IsInSubtree(parent, object)) {
                LogPrint("ERROR: object %s: parent %s lies below it; the object is put under the scene root\n",
                         object->name.c_str(), object->parentName.c_str());
                parent = nullptr;
            }
            if (!parent) parent = root;
            parent->AddChild(object);
            if (!AddObject(object)) refused.push_back(object);
        }
        // Objects refused as duplicates are deleted; nothing of this load may
        // keep pointing at them. The kept objects let go of them first, then
        // they are unlinked and deleted together: a refused object may be the
        // parent of another one, and a deleted one must not be visited again.
        if (!refused.empty()) {
            const std::set<Object*> gone(refused.begin(), refused.end());
            std::set<Light*> goneLights;
            for (Object* object : refused)
                if (Light* light = ToLight(object)) goneLights.insert(light);
            for (auto& item : loaded) {
                if (gone.count(item.second) || item.second->GetType() != 0) continue;
                GeomObject* geom = static_cast<GeomObject*>(item.second);
                auto& excluded = geom->excludedLights;
                excluded.erase(std::remove_if(excluded.begin(), excluded.end(),
                                              [&goneLights](Light* l) { return goneLights.count(l) != 0; }),
                               excluded.end());
                geom->hasExcludedLights = !excluded.empty();
            }
            if (gone.count(currentCamera)) currentCamera = nullptr;
            for (Object* object : refused) {
                // Children linked to a refused object move to the root.
                std::vector<Object*> orphans = object->children;
                for (Object* orphan : orphans) root->AddChild(orphan);
            }
            for (Object* object : refused) {
                if (object->parent) object->parent->RemoveChild(object);
                object->parent = nullptr;
                delete object;
            }
        }
        if (!currentCamera) {
            for (auto& item : objects)
                if (item.second->GetType() == 2) {
                    currentCamera = static_cast<Camera*>(item.second);
                    break;
                }
        }
        parsedScenes.erase(fileName);
        root->Update();
    }

    if (textures) GetMainStorage()->RemoveStorage(textures.get());
}
