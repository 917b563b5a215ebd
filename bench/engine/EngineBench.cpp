// Speed of the saturation engine: the scalar reference against the vector engine,
// every channel mode and curve, with a plain copy of the same block as the floor.
// Each iteration restores the block from its source (the copy row measures exactly
// that) and shapes it in place, as the processor does. A summary table after the run
// gives ns per frame (one sample of each channel) and the speed-ups.
//
// The slow-tail rows time thousands of 512-frame blocks one by one and report the
// median, the 99.9th percentile and the maximum, so that spikes show.
//
// The curve rows set the engine beside glibc's vector maths library (libmvec) and a
// clamped rational tanh, on one channel per instruction set: ns per sample, and for
// the linked mode the work the two channels share (level, division, factor), the
// linked frame less its curve and the block's restoring.
//
// Everything runs with denormals flushed, as the audio callback runs the engine.

#include "dsp/BlockProcessing.h"
#include "dsp/Engine.h"

#if TAVIK_REFERENCE_ROWS
 #include "bench/engine/ReferenceLoops.h"
#endif

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using tavik::Isa;

const char* const modeNames[] = { "mono", "stereo", "linked" };
const char* const curveNames[] = { "NOSAT", "ARCTAN", "TANHYP", "GAUSS", "FRES", "CIRC" };
constexpr int blockSizes[] = { 32, 512, 4096 };
constexpr float gain = 4.0f;

// Two channels spanning ±1.5: sines of unrelated frequencies, so that the linked level
// and every curve's argument sweep their whole range within a block.
struct StereoBlock
{
    explicit StereoBlock (int size) : left (static_cast<size_t> (size)), right (static_cast<size_t> (size))
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            const auto t = static_cast<float> (i);
            left[i] = 1.5f * std::sin (0.0513f * t + 0.3f);
            right[i] = 1.5f * std::sin (0.0371f * t + 1.9f);
        }
    }

    std::vector<float> left, right;
};

struct Workspace
{
    explicit Workspace (int size) : source (size), work (size) {}

    void restore()
    {
        std::copy (source.left.begin(), source.left.end(), work.left.begin());
        std::copy (source.right.begin(), source.right.end(), work.right.begin());
    }

    StereoBlock source, work;
};

enum class Path
{
    copy,
    reference,
    vector
};

void setFrameCounter (benchmark::State& state, int size)
{
    state.counters["ns/frame"] = benchmark::Counter (static_cast<double> (size) * 1.0e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}

void blockBenchmark (benchmark::State& state, Path path, Isa isa, int mode, int curve, int size)
{
    Workspace space (size);
    Tavik saturator;

    for (auto _ : state)
    {
        space.restore();
        float* left = space.work.left.data();
        float* right = space.work.right.data();

        if (path == Path::reference)
            tavik::processBlock (tavik::Isa::scalar, saturator, left, right, size, mode, curve, gain);
        else if (path == Path::vector)
            tavik::processBlock (isa, saturator, left, right, size, mode, curve, gain);

        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
        benchmark::ClobberMemory();
    }

    setFrameCounter (state, size);
}

//==============================================================================
// One channel out of place, for the curve rows: the engine and the reference loops.

using ChannelLoop = std::function<void (float*, const float*, int)>;

void channelBenchmark (benchmark::State& state, const ChannelLoop& loop)
{
    constexpr int size = 512;
    const StereoBlock source (size);
    std::vector<float> destination (size);

    for (auto _ : state)
    {
        loop (destination.data(), source.left.data(), size);
        benchmark::DoNotOptimize (destination.data());
        benchmark::ClobberMemory();
    }

    setFrameCounter (state, size);
}

//==============================================================================
// Slow tail.

// Mostly music-like levels up to ±1.5, with a sprinkling of values that take the rare
// branches: silence, levels up to 10⁴ (the Fresnel asymptotic form beyond 36974 at
// gain 4·√2, the incomplete gamma's screen above X = 100), infinities and NaN.
std::vector<float> wildSignal (size_t size, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (-1.5f, 1.5f);
    std::uniform_real_distribution<float> exponent (0.0f, 4.0f);
    std::uniform_int_distribution<int> pick (0, 199);
    const float rare[] = { 0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };

    std::vector<float> signal (size);
    for (auto& sample : signal)
    {
        const int kind = pick (random);
        if (kind == 0)
            sample = std::pow (10.0f, exponent (random)) * (level (random) < 0.0f ? -1.0f : 1.0f);
        else if (kind == 1)
            sample = rare[static_cast<size_t> (pick (random)) % std::size (rare)];
        else
            sample = level (random);
    }
    return signal;
}

// Every block is timed in three passes over the same sequence, and its fastest time
// counts: a block that is slow for its samples is slow in every pass, while a timer
// interrupt or a preemption lands in one pass only. The slowest single timing is
// reported as well.
void slowTail (benchmark::State& state, bool vector, int mode, int curve)
{
    constexpr int blockSize = 512;
    constexpr size_t numBlocks = 20000;
    constexpr int passes = 3;
    constexpr size_t sourceSize = 1 << 16;

    const auto sourceLeft = wildSignal (sourceSize, 1);
    const auto sourceRight = wildSignal (sourceSize, 2);
    std::vector<size_t> offsets (numBlocks);
    std::minstd_rand random (7);
    for (auto& offset : offsets)
        offset = random() % (sourceSize - blockSize);

    std::vector<float> left (blockSize), right (blockSize);
    std::vector<double> times (numBlocks);
    double slowest = 0.0;
    Tavik saturator;

    for (auto _ : state)
    {
        std::fill (times.begin(), times.end(), std::numeric_limits<double>::infinity());
        double total = 0.0;

        for (int pass = 0; pass < passes; ++pass)
        {
            for (size_t block = 0; block < numBlocks; ++block)
            {
                const auto offset = static_cast<long> (offsets[block]);
                std::copy_n (sourceLeft.begin() + offset, blockSize, left.begin());
                std::copy_n (sourceRight.begin() + offset, blockSize, right.begin());

                const auto start = std::chrono::steady_clock::now();
                if (vector)
                    tavik::processBlock (saturator, left.data(), right.data(), blockSize, mode, curve, gain);
                else
                    tavik::processBlock (tavik::Isa::scalar, saturator, left.data(), right.data(), blockSize, mode, curve,
                                                    gain);
                const auto end = std::chrono::steady_clock::now();

                benchmark::DoNotOptimize (left.data());
                benchmark::DoNotOptimize (right.data());
                const double time = std::chrono::duration<double, std::nano> (end - start).count();
                times[block] = std::min (times[block], time);
                slowest = std::max (slowest, time);
                total += time;
            }
        }

        state.SetIterationTime (total * 1.0e-9 / passes);
    }

    std::sort (times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double tail = times[times.size() * 999 / 1000];
    state.counters["median_ns"] = median;
    state.counters["p99.9_ns"] = tail;
    state.counters["max_ns"] = times.back();
    state.counters["p99.9/median"] = tail / median;
    state.counters["slowest_single_ns"] = slowest;
}

//==============================================================================
// The table after the run: each block row beside its copy and reference rows.

struct Key
{
    std::string mode, curve;
    int size;
    bool operator< (const Key& other) const
    {
        return std::tie (mode, curve, size) < std::tie (other.mode, other.curve, other.size);
    }
};

std::vector<std::string> split (const std::string& name)
{
    std::vector<std::string> parts;
    for (size_t start = 0, slash = 0; slash != std::string::npos; start = slash + 1)
    {
        slash = name.find ('/', start);
        parts.push_back (name.substr (start, slash - start));
    }
    return parts;
}

// The fastest repetition of each row counts: the machine's other work only ever
// slows a run down.
void keepFastest (double& figure, double value)
{
    figure = std::isnan (figure) ? value : std::min (figure, value);
}

class TableReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto counter = run.counters.find ("ns/frame");
            if (counter == run.counters.end() || run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;

            // Names are block/<mode>/<curve>/<path>/<size>, the copy's block/copy/<size>,
            // and curve/<curve>/<instruction set>/<row>.
            const auto parts = split (run.run_name.function_name);
            const double value = counter->second.value;
            if (parts.size() == 3 && parts[1] == "copy")
                keepFastest (copies.try_emplace (std::stoi (parts[2]), std::nan ("")).first->second, value);
            else if (parts.size() == 5 && parts[0] == "block")
                keepFastest (figures[Key { parts[1], parts[2], std::stoi (parts[4]) }].try_emplace (parts[3], std::nan ("")).first->second, value);
            else if (parts.size() == 4 && parts[0] == "curve")
                keepFastest (curves[{ parts[2], parts[1] }].try_emplace (parts[3], std::nan ("")).first->second, value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double copy512 = copies.count (512) != 0 ? copies.at (512) : std::nan ("");

        if (! figures.empty())
        {
            std::printf ("\nns per frame (one sample of each channel), gain %g, input within ±1.5; the vector\n"
                         "engine on %s. Each row includes restoring the block, which the copy row is.\n\n",
                         static_cast<double> (gain), tavik::nameOf (tavik::fastestIsa()));
            std::printf ("%-7s %-7s %5s %9s %10s %9s %9s %12s\n", "mode", "curve", "size", "copy", "reference",
                         "vector", "speed-up", "vector/copy");

            for (const auto& [key, paths] : figures)
            {
                const double copy = copies.count (key.size) != 0 ? copies.at (key.size) : std::nan ("");
                const double reference = find (paths, "reference"), vector = find (paths, "vector");
                std::printf ("%-7s %-7s %5d %9.3f %10.3f %9.3f %8.1fx %11.2fx\n", key.mode.c_str(),
                             key.curve.c_str(), key.size, copy, reference, vector, reference / vector, vector / copy);
            }
        }

        if (! curves.empty())
        {
            std::printf ("\nns per sample, one channel of 512, gain %g, input within ±1.5: the engine, libmvec\n"
                         "and the rational tanh (floor) on each instruction set. linked: ns per frame of the\n"
                         "linked mode; shared: that less the curve and the restoring of the block (copy %.3f).\n\n",
                         static_cast<double> (gain), copy512);
            std::printf ("%-8s %-7s %8s %8s %8s %8s %8s %8s %8s\n", "isa", "curve", "engine", "libmvec", "floor",
                         "/libmvec", "/floor", "linked", "shared");

            for (const auto& [key, rows] : curves)
            {
                const double engine = find (rows, "engine"), libmvec = find (rows, "libmvec"),
                             floor = find (rows, "floor"), linked = find (rows, "linked");
                std::printf ("%-8s %-7s %8s %8s %8s %8s %8s %8s %8s\n", key.first.c_str(), key.second.c_str(),
                             cell (engine).c_str(), cell (libmvec).c_str(), cell (floor).c_str(),
                             cell (engine / libmvec, "x").c_str(), cell (engine / floor, "x").c_str(),
                             cell (linked).c_str(), cell (linked - copy512 - engine).c_str());
            }
        }
    }

private:
    // A figure to three decimals, or a dash where the row does not exist.
    static std::string cell (double value, const char* unit = "")
    {
        if (std::isnan (value))
            return "-";
        char text[32];
        std::snprintf (text, sizeof (text), unit[0] != 0 ? "%.2f%s" : "%.3f%s", value, unit);
        return text;
    }

    static double find (const std::map<std::string, double>& rows, const char* row)
    {
        const auto it = rows.find (row);
        return it != rows.end() ? it->second : std::nan ("");
    }

    std::map<Key, std::map<std::string, double>> figures;
    std::map<int, double> copies;
    std::map<std::pair<std::string, std::string>, std::map<std::string, double>> curves; // by instruction set, curve
};

void registerBenchmarks()
{
    const Isa fastest = tavik::fastestIsa();

    constexpr double minTime = 0.2;

    for (const int size : blockSizes)
        benchmark::RegisterBenchmark (("block/copy/" + std::to_string (size)).c_str(), blockBenchmark, Path::copy,
                                      fastest, tavik::stereo, Tavik::nosat, size)
            ->MinTime (minTime);

    for (int mode = 0; mode < 3; ++mode)
    {
        for (int curve = 0; curve < Tavik::numCurves; ++curve)
        {
            for (const int size : blockSizes)
            {
                const std::string prefix = std::string ("block/") + modeNames[mode] + "/" + curveNames[curve] + "/";
                const std::string suffix = "/" + std::to_string (size);

                benchmark::RegisterBenchmark ((prefix + "reference" + suffix).c_str(), blockBenchmark,
                                              Path::reference, fastest, mode, curve, size)
                    ->MinTime (minTime);
                benchmark::RegisterBenchmark ((prefix + "vector" + suffix).c_str(), blockBenchmark, Path::vector,
                                              fastest, mode, curve, size)
                    ->MinTime (minTime);
            }
        }
    }

    // Every instruction set of this CPU, for the stereo and linked modes at 512: the
    // figures behind the dispatch's choice of a vector engine for every curve.
    for (const int mode : { int (tavik::stereo), int (tavik::linked) })
        for (const Isa isa : tavik::allIsas)
            if (tavik::isSupported (isa))
                for (int curve = 0; curve < Tavik::numCurves; ++curve)
                    benchmark::RegisterBenchmark ((std::string ("isa/") + modeNames[mode] + "/" + curveNames[curve] + "/"
                                                   + tavik::nameOf (isa) + "/512")
                                                      .c_str(),
                                                  [=] (benchmark::State& state)
                                                  { blockBenchmark (state, Path::vector, isa, mode, curve, 512); })
                        ->MinTime (minTime);

    // The curve rows. The copy row of 512 above gives the restoring that the linked
    // rows include.
    for (const Isa isa : tavik::allIsas)
    {
        if (isa == Isa::scalar || ! tavik::isSupported (isa))
            continue;

        for (int curve = Tavik::arctan; curve < Tavik::numCurves; ++curve)
        {
            const std::string prefix = std::string ("curve/") + curveNames[curve] + "/" + tavik::nameOf (isa) + "/";
            const ChannelLoop engine = [=, saturator = Tavik()] (float* destination, const float* source,
                                                                  int count) mutable
            { tavik::engine::process (isa, saturator, destination, source, gain, curve, count); };
            benchmark::RegisterBenchmark ((prefix + "engine").c_str(), channelBenchmark, engine)->MinTime (minTime);
            benchmark::RegisterBenchmark ((prefix + "linked").c_str(), [=] (benchmark::State& state)
                                          { blockBenchmark (state, Path::vector, isa, tavik::linked, curve, 512); })
                ->MinTime (minTime);
        }

#if TAVIK_REFERENCE_ROWS
        const auto* loops = isa == Isa::avx512 ? &tavik::bench::avx512Loops()
                            : isa == Isa::avx2 ? &tavik::bench::avx2Loops()
                                               : nullptr;
        if (loops == nullptr)
            continue;

        for (const auto& [curve, row, loop] : { std::tuple { Tavik::arctan, "libmvec", loops->arctan },
                                                 { Tavik::tanhyp, "libmvec", loops->tanhyp },
                                                 { Tavik::gauss, "libmvec", loops->gauss },
                                                 { Tavik::circ, "libmvec", loops->circ },
                                                 { Tavik::tanhyp, "floor", loops->rationalTanh } })
        {
            const std::string name = std::string ("curve/") + curveNames[curve] + "/" + tavik::nameOf (isa) + "/" + row;
            const ChannelLoop reference = [loop = loop] (float* destination, const float* source, int count)
            { loop (destination, source, count, gain); };
            benchmark::RegisterBenchmark (name.c_str(), channelBenchmark, reference)->MinTime (minTime);
        }
#endif
    }

    for (int mode = 0; mode < 3; ++mode)
        for (int curve = 0; curve < Tavik::numCurves; ++curve)
            for (const bool vector : { false, true })
                benchmark::RegisterBenchmark ((std::string ("tail/") + modeNames[mode] + "/" + curveNames[curve] + "/"
                                               + (vector ? "vector" : "reference"))
                                                  .c_str(),
                                              slowTail, vector, mode, curve)
                    ->UseManualTime()
                    ->Iterations (1);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

#if defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040u); // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
    unsigned long control = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(control));
    asm volatile ("msr fpcr, %0" : : "r"(control | (1ul << 24))); // flush-to-zero
#endif
    registerBenchmarks();
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
