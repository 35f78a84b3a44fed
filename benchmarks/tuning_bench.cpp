// Tuning tree: loading the whole built-in text, and dotted-name lookups.
#include <Engine/TuningControl.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The built-in text from the source tree (the benchmark embeds no resources).
const std::string& BuiltinText() {
    static const std::string text = [] {
        const std::string path = std::string(QF_SOURCE_DIR) + "/content/CONTROLFILE/108";
        std::ifstream in(path, std::ios::binary);
        std::stringstream stream;
        stream << in.rdbuf();
        return stream.str();
    }();
    return text;
}

void BM_LoadBuiltinText(benchmark::State& state) {
    const std::string& text = BuiltinText();
    if (text.empty()) {
        state.SkipWithError("built-in tuning text not found");
        return;
    }
    for (auto _ : state) {
        TuningControl control;
        benchmark::DoNotOptimize(control.LoadFromText(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadBuiltinText)->Unit(benchmark::kMicrosecond);

void BM_LookupByDottedName(benchmark::State& state) {
    TuningControl control;
    control.LoadFromText(BuiltinText());
    // Widen the tree to the size of the full program's text.
    for (int group = 0; group < 40; ++group) {
        for (int leaf = 0; leaf < 25; ++leaf)
            control.GetLeaf("Scene.Group" + std::to_string(group) + ".Item" + std::to_string(leaf) +
                            ".Value");
    }
    const std::string names[] = {"Tuning.Colors.ActiveAdd.r", "Sounds.Woodcut.MinDistance",
                                 "Scene.Group39.Item24.Value", "EnableControl"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(control.FindLeaf(names[i & 3]));
        ++i;
    }
}
BENCHMARK(BM_LookupByDottedName);

}  // namespace
