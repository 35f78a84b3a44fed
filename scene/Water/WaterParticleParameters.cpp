/*
 * Links one spray system's tuned ranges to the tuning store. BindParameters first makes sure every
 * key exists, then registers handlers that copy key values into the public fields that the emitter
 * and particle store read. The handlers are owned by m_Handlers.
 */
#include "WaterParticleParameters.h"

void WaterParticleParameters::BindParameters(const std::string& prefix, TuningControl* tuning)
{
    if (!tuning)
        return;
    // Rebinding drops the earlier handlers first, so only one set writes into the fields.
    m_Handlers.clear();
    struct Key {
        const char* name;
        float value;
    };
    // The built-in defaults of keys the tuning text lacks (not the
    // constructor's values).
    static const Key kKeys[] = {{".ParticleLifeTimeFrom", 10},
                                {".ParticleLifeTimeTo", 15},
                                {".ParticleStartTransparenceTime", 3},
                                {".ParticleEndTransparenceTime", 3},
                                {".ParticleMaxTransparence", 1},
                                {".AirDragCoefficient", 0},
                                {".ParticleAppearTimeFrom", 0.01f},
                                {".ParticleAppearTimeTo", 0.05f},
                                {".ParticleStartSizeFrom", 10},
                                {".ParticleStartSizeTo", 50},
                                {".ParticleSizeSpeedFrom", 0},
                                {".ParticleSizeSpeedTo", 0},
                                {".ParticleStartAngleFrom", 0},
                                {".ParticleStartAngleTo", 6.2831855f},
                                {".ParticleAngleSpeedFrom", 1},
                                {".ParticleAngleSpeedTo", 2},
                                {".ParticleMoveSpeedFrom", 100},
                                {".ParticleMoveSpeedTo", 200},
                                {".ParticleNoiseMoveStrength_x", 50},
                                {".ParticleNoiseMoveStrength_y", 0},
                                {".ParticleNoiseMoveStrength_z", 50},
                                {".ParticleNoiseMoveFrequency", 0.3f},
                                {".ParticleNoiseMoveScale", 0},
                                {".WindowWidth", 5000},
                                {".Gravity", -9.8f}};
    // The keys must exist before the handlers below are added, since each handler names them.
    for (const Key& key : kKeys)
        tuning->GetValueRefWithDefault(prefix + key.name, key.value);
    const std::string p = prefix;
    // pair and single capture p and tuning by reference; they are used only inside this call, and
    // the handlers they add capture only field pointers.
    auto pair = [&](const char* a, const char* b, float* x, float* y) {
        m_Handlers.emplace_back(*tuning, tuning->AddChangeHandler2(p + a, p + b, [x, y](float u, float v) {
            *x = u;
            *y = v;
        }));
    };
    auto single = [&](const char* a, float* x) {
        m_Handlers.emplace_back(*tuning, tuning->AddChangeHandler(p + a, [x](float u) { *x = u; }));
    };
    // Each From/To pair is bound as one handler, so both ends change together.
    pair(".ParticleLifeTimeFrom", ".ParticleLifeTimeTo", &lifeTimeFrom, &lifeTimeTo);
    pair(".ParticleStartTransparenceTime", ".ParticleEndTransparenceTime", &startTransparenceTime,
         &endTransparenceTime);
    single(".ParticleMaxTransparence", &maxTransparence);
    single(".AirDragCoefficient", &airDragCoefficient);
    // The appear times are scaled by appearFactor when the handler runs: with appearFactor 2, the
    // key pair 0.01 to 0.05 becomes 0.02 to 0.1, which roughly halves the birth rate. A later
    // change of appearFactor takes effect only when these keys change again.
    m_Handlers.emplace_back(*tuning, tuning->AddChangeHandler2(p + ".ParticleAppearTimeFrom",
                                                                p + ".ParticleAppearTimeTo", [this](float a, float b) {
                                                                    appearTimeFrom = a * appearFactor;
                                                                    appearTimeTo = b * appearFactor;
                                                                }));
    pair(".ParticleStartSizeFrom", ".ParticleStartSizeTo", &startSizeFrom, &startSizeTo);
    pair(".ParticleSizeSpeedFrom", ".ParticleSizeSpeedTo", &sizeSpeedFrom, &sizeSpeedTo);
    pair(".ParticleStartAngleFrom", ".ParticleStartAngleTo", &startAngleFrom, &startAngleTo);
    pair(".ParticleAngleSpeedFrom", ".ParticleAngleSpeedTo", &angleSpeedFrom, &angleSpeedTo);
    pair(".ParticleMoveSpeedFrom", ".ParticleMoveSpeedTo", &moveSpeedFrom, &moveSpeedTo);
    // The three noise strengths arrive together and fill noiseMoveStrength by axis: x, y and z go
    // to 0, 1 and 2.
    m_Handlers.emplace_back(*tuning, tuning->AddChangeHandler3(p + ".ParticleNoiseMoveStrength_x",
                                                                p + ".ParticleNoiseMoveStrength_y",
                                                                p + ".ParticleNoiseMoveStrength_z",
                                                                [this](float x, float y, float z) {
                                                                    noiseMoveStrength[0] = x;
                                                                    noiseMoveStrength[1] = y;
                                                                    noiseMoveStrength[2] = z;
                                                                }));
    single(".ParticleNoiseMoveFrequency", &noiseMoveFrequency);
    single(".ParticleNoiseMoveScale", &noiseMoveScale);
    single(".WindowWidth", &windowWidth);
    single(".Gravity", &gravity);
}
