// What the settings dialog knows of the displays: per adapter its identity,
// desktop mode and the full-screen modes the player can use, with a readable
// monitor name. The records are the application framework's: the dialog
// lists what the player will choose from.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include "Engine/D3DApplication.h"

// Both tables hold one entry per usable adapter, at the same index; an adapter
// beyond the room of the names table is not listed.
const UINT kMaxMonitorRecords = 10;
const UINT kMaxDisplayDeviceNames = 9;
// Distinct modes collected per adapter before sorting.
const UINT kMaxCollectedModes = 100;

// Width descending, then height descending, then format ascending.
int CompareDisplayModes(const void* a, const void* b);
