// Names of result codes for log lines. The Direct3D, D3DX and DirectSound
// numbers are spelled out here so that this table does not depend on those
// headers: facility 0x876 (Direct3D and D3DX) and 0x878 (DirectSound).
#include <dxerr.h>

namespace {

// One named result code. Because name and description point to string literals, the pointers
// handed back by the lookups stay valid for the life of the program and must not be freed or
// written.
struct ErrorName {
    // Held as unsigned 32 bits so that failure codes, whose top bit is set, can be written as
    // plain hexadecimal literals. In kWin32Names it holds a bare Win32 error number rather than an
    // HRESULT.
    uint32_t code;
    const char* name;
    // A full sentence ending in a period, returned unchanged by DXGetErrorDescriptionA.
    const char* description;
};

// HRESULT values, searched first by Find. Entries need not be in numeric order, since Find scans
// the whole table and stops at the first match; a new entry whose code is already present would
// never be reached. Codes without the top bit set, such as S_OK, S_FALSE, D3DOK_NOAUTOGEN and
// DS_NO_VIRTUALIZATION, are success codes and are named like any other.
const ErrorName kNames[] = {
    {0x00000000u, "S_OK", "The operation completed successfully."},
    {0x00000001u, "S_FALSE", "The call succeeded with a negative answer."},
    {0x80004001u, "E_NOTIMPL", "Not implemented."},
    {0x80004002u, "E_NOINTERFACE", "No such interface supported."},
    {0x80004003u, "E_POINTER", "Invalid pointer."},
    {0x80004004u, "E_ABORT", "Operation aborted."},
    {0x80004005u, "E_FAIL", "Unspecified error."},
    {0x8000000Au, "E_PENDING", "The data necessary to complete this operation is not yet available."},
    {0x8000FFFFu, "E_UNEXPECTED", "Catastrophic failure."},
    {0x80040110u, "CLASS_E_NOAGGREGATION", "Class does not support aggregation."},
    {0x80040154u, "REGDB_E_CLASSNOTREG", "Class not registered."},
    {0x800401F0u, "CO_E_NOTINITIALIZED", "CoInitialize has not been called."},
    {0x80070005u, "E_ACCESSDENIED", "Access is denied."},
    {0x80070006u, "E_HANDLE", "Invalid handle."},
    {0x8007000Eu, "E_OUTOFMEMORY", "Ran out of memory."},
    {0x80070057u, "E_INVALIDARG", "An invalid parameter was passed to the returning function."},
    {0x80070002u, "ERROR_FILE_NOT_FOUND", "The system cannot find the file specified."},
    {0x80070003u, "ERROR_PATH_NOT_FOUND", "The system cannot find the path specified."},
    {0x8007001Fu, "ERROR_GEN_FAILURE", "A device attached to the system is not functioning."},
    {0x80070020u, "ERROR_SHARING_VIOLATION", "The file is being used by another process."},
    {0x80070026u, "ERROR_HANDLE_EOF", "Reached the end of the file."},
    {0x80070032u, "ERROR_NOT_SUPPORTED", "The request is not supported."},
    {0x8007007Au, "ERROR_INSUFFICIENT_BUFFER", "The data area passed to a system call is too small."},
    {0x800700B7u, "ERROR_ALREADY_EXISTS", "Cannot create a file when that file already exists."},
    {0x80070103u, "ERROR_NO_MORE_ITEMS", "No more data is available."},

    // Direct3D 9
    {0x88760818u, "D3DERR_WRONGTEXTUREFORMAT", "The pixel format of the texture surface is not valid."},
    {0x88760819u, "D3DERR_UNSUPPORTEDCOLOROPERATION", "The device does not support a specified texture-blending operation for color values."},
    {0x8876081Au, "D3DERR_UNSUPPORTEDCOLORARG", "The device does not support a specified texture-blending argument for color values."},
    {0x8876081Bu, "D3DERR_UNSUPPORTEDALPHAOPERATION", "The device does not support a specified texture-blending operation for the alpha channel."},
    {0x8876081Cu, "D3DERR_UNSUPPORTEDALPHAARG", "The device does not support a specified texture-blending argument for the alpha channel."},
    {0x8876081Du, "D3DERR_TOOMANYOPERATIONS", "The application is requesting more texture-filtering operations than the device supports."},
    {0x8876081Eu, "D3DERR_CONFLICTINGTEXTUREFILTER", "The current texture filters cannot be used together."},
    {0x8876081Fu, "D3DERR_UNSUPPORTEDFACTORVALUE", "The device does not support the specified texture factor value."},
    {0x88760821u, "D3DERR_CONFLICTINGRENDERSTATE", "The currently set render states cannot be used together."},
    {0x88760822u, "D3DERR_UNSUPPORTEDTEXTUREFILTER", "The device does not support the specified texture filter."},
    {0x88760826u, "D3DERR_CONFLICTINGTEXTUREPALETTE", "The current textures cannot be used simultaneously."},
    {0x88760827u, "D3DERR_DRIVERINTERNALERROR", "Internal driver error."},
    {0x88760866u, "D3DERR_NOTFOUND", "The requested item was not found."},
    {0x88760867u, "D3DERR_MOREDATA", "There is more data available than the specified buffer size can hold."},
    {0x88760868u, "D3DERR_DEVICELOST", "The device has been lost but cannot be reset at this time."},
    {0x88760869u, "D3DERR_DEVICENOTRESET", "The device has been lost but can be reset at this time."},
    {0x8876086Au, "D3DERR_NOTAVAILABLE", "This device does not support the queried technique."},
    {0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY", "Direct3D does not have enough display memory to perform the operation."},
    {0x8876086Bu, "D3DERR_INVALIDDEVICE", "The requested device type is not valid."},
    {0x8876086Cu, "D3DERR_INVALIDCALL", "The method call is invalid."},
    {0x8876086Du, "D3DERR_DRIVERINVALIDCALL", "Not used."},
    {0x8876021Cu, "D3DERR_WASSTILLDRAWING", "The previous blit operation that is transferring information to or from this surface is incomplete."},
    {0x0876086Fu, "D3DOK_NOAUTOGEN", "Autogeneration of mipmaps is not supported for this format."},
    {0x88760870u, "D3DERR_DEVICEREMOVED", "The hardware adapter has been removed."},
    {0x88760874u, "D3DERR_DEVICEHUNG", "The device stopped responding."},
    {0x08760875u, "S_NOT_RESIDENT", "At least one allocation is not resident in video memory."},
    {0x08760876u, "S_RESIDENT_IN_SHARED_MEMORY", "No allocations are evicted to disk, but some are in shared memory."},
    {0x08760877u, "S_PRESENT_MODE_CHANGED", "The desktop display mode has been changed."},
    {0x08760878u, "S_PRESENT_OCCLUDED", "The presentation area is occluded."},

    // D3DX 9
    {0x88760B54u, "D3DXERR_CANNOTMODIFYINDEXBUFFER", "The index buffer cannot be modified."},
    {0x88760B55u, "D3DXERR_INVALIDMESH", "The mesh is invalid."},
    {0x88760B56u, "D3DXERR_CANNOTATTRSORT", "Attribute sort is not supported as an optimization technique."},
    {0x88760B57u, "D3DXERR_SKINNINGNOTSUPPORTED", "Skinning is not supported."},
    {0x88760B58u, "D3DXERR_TOOMANYINFLUENCES", "Too many influences specified."},
    {0x88760B59u, "D3DXERR_INVALIDDATA", "The data is invalid."},
    {0x88760B5Au, "D3DXERR_LOADEDMESHASNODATA", "The mesh has no data."},
    {0x88760B5Bu, "D3DXERR_DUPLICATENAMEDFRAGMENT", "A fragment with that name already exists."},
    {0x88760B5Cu, "D3DXERR_CANNOTREMOVELASTITEM", "The last item cannot be deleted."},

    // DirectSound 8
    {0x0878000Au, "DS_NO_VIRTUALIZATION", "The buffer was created, but another 3D algorithm was substituted."},
    {0x8878000Au, "DSERR_ALLOCATED", "The request failed because resources, such as a priority level, were already in use by another caller."},
    {0x8878001Eu, "DSERR_CONTROLUNAVAIL", "The buffer control (volume, pan, and so on) requested by the caller is not available."},
    {0x88780032u, "DSERR_INVALIDCALL", "This function is not valid for the current state of this object."},
    {0x88780046u, "DSERR_PRIOLEVELNEEDED", "A cooperative level of DSSCL_PRIORITY or higher is required."},
    {0x88780064u, "DSERR_BADFORMAT", "The specified wave format is not supported."},
    {0x88780078u, "DSERR_NODRIVER", "No sound driver is available for use."},
    {0x88780082u, "DSERR_ALREADYINITIALIZED", "The object is already initialized."},
    {0x88780096u, "DSERR_BUFFERLOST", "The buffer memory has been lost and must be restored."},
    {0x887800A0u, "DSERR_OTHERAPPHASPRIO", "Another application has a higher priority level."},
    {0x887800AAu, "DSERR_UNINITIALIZED", "The Initialize method has not been called or has not been called successfully."},
    {0x887800B4u, "DSERR_BUFFERTOOSMALL", "The buffer size is not great enough to enable effects processing."},
    {0x887800BEu, "DSERR_DS8_REQUIRED", "A DirectSound object of class CLSID_DirectSound8 or later is required."},
    {0x887800C8u, "DSERR_SENDLOOP", "A circular loop of send effects was detected."},
    {0x887800D2u, "DSERR_BADSENDBUFFERGUID", "The GUID specified in an audiopath file does not match a valid mix-in buffer."},
    {0x887800DCu, "DSERR_FXUNAVAILABLE", "The effects requested could not be found on the system."},
    {0x88781161u, "DSERR_OBJECTNOTFOUND", "The requested object was not found."},
};

// Win32 error numbers (not HRESULTs), named as the DirectX tools name them.
const ErrorName kWin32Names[] = {
    {2, "ERROR_FILE_NOT_FOUND", "The system cannot find the file specified."},
    {3, "ERROR_PATH_NOT_FOUND", "The system cannot find the path specified."},
    {5, "ERROR_ACCESS_DENIED", "Access is denied."},
    {6, "ERROR_INVALID_HANDLE", "The handle is invalid."},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "Not enough storage is available to process this command."},
    {13, "ERROR_INVALID_DATA", "The data is invalid."},
    {14, "ERROR_OUTOFMEMORY", "Not enough storage is available to complete this operation."},
    {18, "ERROR_NO_MORE_FILES", "There are no more files."},
    {32, "ERROR_SHARING_VIOLATION", "The file is being used by another process."},
    {38, "ERROR_HANDLE_EOF", "Reached the end of the file."},
    {50, "ERROR_NOT_SUPPORTED", "The request is not supported."},
    {80, "ERROR_FILE_EXISTS", "The file exists."},
    {87, "ERROR_INVALID_PARAMETER", "The parameter is incorrect."},
    {122, "ERROR_INSUFFICIENT_BUFFER", "The data area passed to a system call is too small."},
    {183, "ERROR_ALREADY_EXISTS", "Cannot create a file when that file already exists."},
    {234, "ERROR_MORE_DATA", "More data is available."},
    {259, "ERROR_NO_MORE_ITEMS", "No more data is available."},
    {1009, "ERROR_BADDB", "The configuration registry database is corrupt."},
    {1010, "ERROR_BADKEY", "The configuration registry key is invalid."},
    {1011, "ERROR_CANTOPEN", "The configuration registry key could not be opened."},
    {1012, "ERROR_CANTREAD", "The configuration registry key could not be read."},
    {1013, "ERROR_CANTWRITE", "The configuration registry key could not be written."},
    {1018, "ERROR_KEY_DELETED", "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1460, "ERROR_TIMEOUT", "This operation returned because the timeout period expired."},
    {1813, "ERROR_RESOURCE_TYPE_NOT_FOUND", "The specified resource type cannot be found in the image file."},
    {1814, "ERROR_RESOURCE_NAME_NOT_FOUND", "The specified resource name cannot be found in the image file."},
};

// Linear lookup over both tables, kNames before kWin32Names, returning the first entry whose code
// matches, or null. The two tables hold distinct values, so a Win32 error number and its HRESULT
// form get different names: 87 finds ERROR_INVALID_PARAMETER in kWin32Names, while 0x80070057, the
// same error wrapped in facility 7, finds E_INVALIDARG in kNames. If a code were ever added to
// both tables, the kNames entry would win.
const ErrorName* Find(HRESULT hr)
{
    // Converting to uint32_t keeps the low 32 bits, so an HRESULT with its top bit set, which is
    // negative as a signed value, still equals the table's unsigned literal. E_FAIL arrives as a
    // negative number and still matches 0x80004005.
    const uint32_t code = (uint32_t)hr;
    for (const ErrorName& e : kNames)
        if (e.code == code)
            return &e;
    // Reached only when kNames has no match. Small positive values such as 2 or 87 always land
    // here, because kNames holds no code below 0x80000000 other than S_OK, S_FALSE and the
    // facility success codes.
    for (const ErrorName& e : kWin32Names)
        if (e.code == code)
            return &e;
    // Null tells the two public functions to fall back to their own placeholder text.
    return nullptr;
}

} // namespace

// Short symbolic name for a code, for log lines. It never returns null, since an unknown code
// yields the literal "Unknown". The result is a static string that callers may keep without
// copying, and the tables are never written, so no lock is taken.
const CHAR* WINAPI DXGetErrorStringA(HRESULT hr)
{
    const ErrorName* e = Find(hr);
    // For example, 0x88760868 gives "D3DERR_DEVICELOST", and any code in neither table, such as
    // 0x12345678, gives "Unknown".
    return e ? e->name : "Unknown";
}

// Longer text for the same code, taken from the same entry Find picks for DXGetErrorStringA, so
// both results describe one table row. An unknown code yields "n/a" rather than null, so a log
// line can print both results directly; E_POINTER, for instance, gives "E_POINTER" and "Invalid
// pointer."
const CHAR* WINAPI DXGetErrorDescriptionA(HRESULT hr)
{
    const ErrorName* e = Find(hr);
    return e ? e->description : "n/a";
}
