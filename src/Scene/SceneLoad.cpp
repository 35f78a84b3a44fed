// Scene files: parsing into the store, and building objects from a stored
// message.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <cmath>
#include <map>
#include <memory>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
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

void Scene::ResolveParents(const ObjectTable& loaded, std::vector<Object*>* order, std::vector<Object*>* parents) {
    // The file's objects in name order, each with the parent it names: the
    // first of the file's objects of that name, else an object of the scene
    // (null for the root).
    std::unordered_map<const Object*, size_t> index;
    for (const auto& item : loaded) {
        index.emplace(item.second, order->size());
        order->push_back(item.second);
    }
    parents->assign(order->size(), nullptr);
    for (size_t i = 0; i < order->size(); ++i) {
        Object* object = (*order)[i];
        if (object->parentName.empty()) continue;
        auto local = loaded.lower_bound(object->parentName);
        if (local != loaded.end() && local->first == object->parentName)
            (*parents)[i] = local->second;
        else
            (*parents)[i] = GetObject(object->parentName);
    }
    auto indexOf = [&index](const Object* object) -> long {
        auto found = object ? index.find(object) : index.end();
        return found == index.end() ? -1 : long(found->second);
    };
    // Each object's depth below the root, computed once per object: a walk
    // up stops at the first object whose depth is known, so the whole pass
    // is linear in the number of objects however long the chains are.
    const int kUnknown = 0, kOnPath = -1;
    std::vector<int> depth(order->size(), kUnknown);
    std::vector<size_t> path;
    for (size_t start = 0; start < order->size(); ++start) {
        if (depth[start] != kUnknown) continue;
        for (;;) {
            path.clear();
            long at = long(start);
            while (at >= 0 && depth[size_t(at)] == kUnknown) {
                depth[size_t(at)] = kOnPath;
                path.push_back(size_t(at));
                at = indexOf((*parents)[size_t(at)]);
            }
            if (at >= 0 && depth[size_t(at)] == kOnPath) {
                // A record naming itself, or one of its own descendants, as
                // its parent would make a loop that no walk of the hierarchy
                // leaves. The loop is broken where linking in name order would
                // close it: at its last member in that order, which goes under
                // the root. The walk then starts again.
                size_t cut = size_t(at);
                for (size_t k = path.size(); k-- > 0 && path[k] != size_t(at);) cut = std::max(cut, path[k]);
                Object* object = (*order)[cut];
                LogPrint("ERROR: object %s: parent %s lies below it; the object is put under the scene root\n",
                         object->name.c_str(), object->parentName.c_str());
                (*parents)[cut] = nullptr;
                for (size_t k : path) depth[k] = kUnknown;
                continue;
            }
            break;
        }
        for (size_t k = path.size(); k-- > 0;) {
            const size_t node = path[k];
            Object* parent = (*parents)[node];
            const long parentIndex = indexOf(parent);
            int d = 1 + (parentIndex >= 0 ? depth[size_t(parentIndex)] : parent ? parent->GetDepth() : 0);
            if (d > Object::kMaxDepth) {
                Object* object = (*order)[node];
                LogPrint("ERROR: object %s lies more than %d levels deep; the object is put under the scene root\n",
                         object->name.c_str(), Object::kMaxDepth);
                (*parents)[node] = nullptr;
                d = 1;
            }
            depth[node] = d;
        }
    }
}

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
        // Looked up once per object: a long list against many objects must
        // not make the load quadratic.
        std::unordered_set<std::string> ambientExcluded;
        if (message.has_environment()) {
            for (const std::string& excluded : message.environment().ambientexcludedobject())
                ambientExcluded.insert(excluded);
            if (hasAmbient) {
                const ScenePack::Color& c = message.environment().ambient();
                packedAmbient = PackAmbient(c.r(), c.g(), c.b());
                ambientColor = packedAmbient;
            }
        }

        // One budget for the key-frame grids of all the file's objects, and
        // one for their meshes.
        Object::KeyFrameBudget keyFrames(Object::kMaxSlotsPerFile);
        GeomObject::MeshBudget meshBudget(GeomObject::kMaxMeshesPerFile);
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
            if (hasAmbient && !ambientExcluded.count(object->name)) object->SetAmbient(packedAmbient);
            loaded.emplace(object->name, object);
            report();
        }
        // Each light reaches the objects its list names through the table,
        // in the order of the lights: the work follows the lists' lengths,
        // not lights times objects.
        for (Object* object : loadLights) {
            Light* light = ToLight(object);
            if (!light) continue;
            for (const std::string& excluded : light->GetExcludedObjects()) {
                auto range = loaded.equal_range(excluded);
                for (auto it = range.first; it != range.second; ++it)
                    if (it->second->GetType() == 0) static_cast<GeomObject*>(it->second)->AddExcludedLight(light);
            }
        }
        for (const ScenePack::Camera& record : message.camera()) {
            Camera* camera = new Camera(record);
            loaded.emplace(camera->name, camera);
            report();
            if (!currentCamera) currentCamera = camera;
        }

        std::vector<Object*> order;
        std::vector<Object*> parents;
        ResolveParents(loaded, &order, &parents);
        std::vector<Object*> refused;
        for (size_t i = 0; i < order.size(); ++i) {
            Object* object = order[i];
            (parents[i] ? parents[i] : root)->AddChild(object);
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
