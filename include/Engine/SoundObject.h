// A sound of the scene held whole in memory: one static DirectSound buffer,
// optionally placed in the landscape by a 3D buffer that follows a scene
// object. Every sound object is entered in one process-wide list, through
// which all are muted together and moved each frame. Main thread only.
#pragma once

#include <windows.h>
#include <d3dx9math.h>
#include <dsound.h>

#include <string>
#include <vector>

class CSoundRead;
class Object;

class SoundObject {
public:
    class CLoadingProgressHandler {
    public:
        virtual void OnLoadingProgress(int, int) = 0;
        virtual ~CLoadingProgressHandler() = default;
    };
    // How a position source's world position is read (the scene model's
    // Object::GetPosition); set once by the application.
    typedef bool (*PositionReader)(Object* source, D3DXVECTOR3* position);

    SoundObject();
    ~SoundObject();
    SoundObject(const SoundObject&) = delete;
    SoundObject& operator=(const SoundObject&) = delete;

    // Reader kind 0 is WAV, 1 Ogg Vorbis.
    HRESULT Create(UINT resourceNumber, const char* name, int readerKind, bool is3D, bool frequencyControl);
    HRESULT CreateStaticBuffer(UINT resourceNumber, const char* name, int readerKind, bool is3D,
                               bool frequencyControl);
    HRESULT FillBuffer();
    HRESULT RestoreBuffers();

    HRESULT PlayBuffer(bool loop);
    HRESULT PlayBufferRepeat(unsigned count);
    HRESULT Stop();
    bool IsPlaying();
    void Update();

    HRESULT SetVolume(unsigned percent);
    unsigned GetVolume();
    void SetMaxVolume(unsigned percent);
    HRESULT ToggleMute();
    static size_t ToggleMuteAll();

    HRESULT SetObjectProperties(const D3DXVECTOR3& position, const D3DXVECTOR3& velocity, float minDistance,
                                float maxDistance);
    HRESULT SetObjectProperties(float minDistance, float maxDistance);
    void SetPositionSource(Object* source);
    Object* GetPositionSource() const { return m_PositionSource; }
    void ClearPositionSource() { m_PositionSource = nullptr; }
    static SoundObject* FindByPositionSource(Object* source);
    void UpdatePosition();

    static void SetLoadingProgressHandler(CLoadingProgressHandler* handler);
    static void SetPositionReader(PositionReader reader);
    static LONG PercentToDSVolume(unsigned percent);
    static unsigned DSVolumeToPercent(LONG volume);
    static void UpdateAll();
    // The list of all sound objects; a destroyed object leaves it.
    static const std::vector<SoundObject*>& GetAll();

    std::string GetName() const { return m_Name; }
    DSBCAPS GetCaps();
    float GetDuration() const { return m_Duration; }
    bool Is3D() const { return m_p3DBuffer != nullptr; }
    bool IsSoftwareBuffer();
    DWORD GetFrequency();
    DWORD GetCreationFrequency() const { return m_Frequency; }
    HRESULT SetFrequency(DWORD frequency);
    void SetPosition(const D3DXVECTOR3& v);
    D3DXVECTOR3 GetPosition();
    D3DXVECTOR3 GetVelocity();
    void SetVelocity(const D3DXVECTOR3& v);
    void SetConeAngles(DWORD inside, DWORD outside);
    DS3DBUFFER Get3DParameters();
    void SetDistances(const DS3DBUFFER& params);
    unsigned GetRepeatCount() const { return m_RepeatCount; }
    bool IsMuted() const { return m_Muted; }
    IDirectSoundBuffer* GetBuffer() const { return m_pDSBuffer; }

private:
    HRESULT StartBuffer(DWORD playFlags, unsigned repeatCount);
    unsigned MapVolume(unsigned percent) const;

    IDirectSoundBuffer* m_pDSBuffer = nullptr;
    IDirectSound3DBuffer* m_p3DBuffer = nullptr;
    DS3DBUFFER m_3DParams = {};
    unsigned m_BufferSize = 0;
    float m_Duration = 0.0f;
    CSoundRead* m_pReader = nullptr;
    bool m_Playing = false;
    std::string m_Name;
    unsigned m_MinVolume = 0;
    unsigned m_MaxVolume = 100;
    unsigned m_Volume = 100;
    bool m_Muted = false;
    unsigned m_RepeatCount = 0;
    D3DXVECTOR3 m_Position = D3DXVECTOR3(0, 0, 0);
    Object* m_PositionSource = nullptr;
    DWORD m_Frequency = 0;
    // What Create was given, so that a lost buffer can be refilled from the source.
    UINT m_ResourceNumber = 0;
    std::string m_SourceName;
    int m_ReaderKind = 0;
};
