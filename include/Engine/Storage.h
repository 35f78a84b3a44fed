// The storage layer: named read-only files found in an ordered set of
// sources. The main storage searches the program's built-in resources first
// and then the sources added to it; a file in a disk folder overrides a
// built-in one of the same name.
#pragma once

#include "Engine/DiskStorage.h"
#include "Engine/IStorage.h"
#include "Engine/MetaStorage.h"
#include "Engine/ResourceStorage.h"
#include "Engine/SSSFileStorage.h"

// The program's main storage, made on first use; never null.
Storage::CMainStorage* GetMainStorage();
