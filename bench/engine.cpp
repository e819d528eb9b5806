// SPDX-License-Identifier: GPL-3.0-or-later
// The transition function runs on every report and timer; it should cost next to nothing.
#include "engine/AlarmState.h"

#include <benchmark/benchmark.h>

using namespace brelt;

static void BM_ReduceTriggeredFromArmed(benchmark::State& state) {
    const AlarmState armed = AlarmState::armed();
    const AlarmEvent event = AlarmEvent::triggered(TriggerID("power"), 10);
    const Timestamp now = std::chrono::system_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reduce(armed, event, now));
    }
}
BENCHMARK(BM_ReduceTriggeredFromArmed);
