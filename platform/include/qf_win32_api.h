// Win32 calls implemented by platform/src/win32 (filled in as the layer grows).
#pragma once
