// Rendering costs on a 4K screenshot-like image. Each result also reports "x_copy": its
// time as a multiple of one plain copy of the whole image, measured in the same run, so
// the numbers compare across machines. The region filters are measured against it too: a
// region's own copy runs from cache and would be no fair unit.

#include "render/blur.h"
#include "render/document.h"
#include "render/pixelate.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace inkory;

namespace {

constexpr int kW = 3840, kH = 2160;
const LayerRect kRegion{960, 540, 960 + 1920, 540 + 1080};

// Flat panels, a title bar, rows of "text" and a gradient, like a desktop screenshot.
QImage screenshot()
{
  QImage img(kW, kH, QImage::Format_ARGB32);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kH; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      QRgb p = x < 640 ? qRgb(37, 40, 46) : qRgb(250, 250, 250);
      if (y < 64)
        p = qRgb(60, 63, 70);
      else if (x >= 700 && (y / 24) % 2 == 0 && (y % 24) < 14) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 28) < 6)
          p = qRgb(30, 30, 30);  // glyph pixels
      } else if (x >= 3000)
        p = qRgb(20 + x % 200, 80 + y % 150, 200);
      line[x] = p;
    }
  }
  return img;
}

const QImage& image()
{
  static const QImage img = screenshot();
  return img;
}

// Median time of one plain copy of `bytes` bytes.
double copySeconds(std::size_t bytes)
{
  std::vector<char> from(bytes, 1), to(bytes);
  std::vector<double> runs;
  for (int i = 0; i < 31; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(runs.begin(), runs.begin() + 15, runs.end());
  return runs[15];
}

double fullCopy()
{
  static const double s = copySeconds(std::size_t(kW) * kH * 4);
  return s;
}

// Runs `body` timed by hand so that the multiple of a copy can be reported.
template <typename Body>
void timed(benchmark::State& state, double copy, Body body)
{
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["x_copy"] = total / double(state.iterations()) / copy;
  state.counters["ms"] = total / double(state.iterations()) * 1e3;
}

// The window's set-up values at 96 ppi: the base sizes as they are, Inkory pen and
// frame, Black fill.
EditorSettings settings96(BlurDepth depth)
{
  EditorSettings s;
  s.drawColor = QColor(0xB7, 0x49, 0xC9);
  s.fillColor = QColor(0x24, 0x24, 0x29);
  s.selectionColor = QColor(0xB7, 0x49, 0xC9);
  s.blurDepth = depth;
  return s;
}

LayersEx mixedAnnotations()
{
  LayersEx layers;
  const ActiveTool tools[] = {atBlur, atPixelate, atRect, atCircle, atArrow, atColor};
  for (int i = 0; i < 20; ++i) {
    const int x = 100 + (i * 523) % 3000, y = 120 + (i * 311) % 1600;
    const int w = 200 + (i * 97) % 500, h = 150 + (i * 61) % 350;
    layers.push_back(LayerEx{{x, y, x + w, y + h}, tools[i % 6]});
  }
  return layers;
}

void BM_PlainCopy4K(benchmark::State& state)
{
  QImage dst(kW, kH, QImage::Format_ARGB32);
  const QImage& src = image();  // built here, not inside the first timed run
  timed(state, fullCopy(), [&] {
    std::memcpy(dst.bits(), src.constBits(), std::size_t(src.sizeInBytes()));
    benchmark::DoNotOptimize(dst.bits());
  });
}

void BM_Flatten20Annotations(benchmark::State& state)
{
  Document doc(settings96(BlurDepth::High));
  doc.openImage(image());
  doc.layers = mixedAnnotations();
  timed(state, fullCopy(), [&] {
    doc.dropBaseImage();
    doc.ensureBaseImage();
  });
}

void BM_DragStep(benchmark::State& state, ActiveTool tool)
{
  Document doc(settings96(BlurDepth::High));
  doc.openImage(image());
  doc.layers = mixedAnnotations();
  QImage view(1280, 720, QImage::Format_ARGB32);
  doc.redraw(view);  // first paint builds the flattened image
  doc.currentLayer = LayerEx{{1000, 600, 1000, 600}, tool};
  doc.dragging = true;
  doc.dragStart = QPoint(330, 200);
  int step = 0;
  timed(state, fullCopy(), [&] {
    ++step;
    doc.currentLayer->rect.right = 1400 + step % 200;
    doc.currentLayer->rect.bottom = 900 + step % 150;
    doc.dragCurrent = QPoint(470 + step % 60, 300 + step % 50);
    // The view keeps its picture between steps, as the drawing view does.
    doc.redraw(view);
  });
}

// Keeps every core but one busy with a spinning thread until it is destroyed, as a build
// or a video beside the program would.
class BusyCores {
public:
  BusyCores()
  {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency()) - 1;
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed))
          x = x * 6364136223846793005u + 1442695040888963407u;
        benchmark::DoNotOptimize(x);
      });
  }
  ~BusyCores()
  {
    stop_.store(true);
    for (std::thread& t : threads_)
      t.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The drag step while the other cores are busy: the filters' pool then gets only a share
// of them, and the step should still fit in one 60 Hz frame (16.7 ms).
void BM_DragStepWhileBusy(benchmark::State& state, ActiveTool tool)
{
  const BusyCores busy;
  BM_DragStep(state, tool);
}

void BM_BlurHighRegion(benchmark::State& state)
{
  QImage img = image().copy();
  EditorSettings s = settings96(BlurDepth::High);
  s.sizeFactor = EditorSettings::sizeFactorForWidth(kW);
  state.SetLabel("radius " + std::to_string(s.blurRadius()));
  timed(state, fullCopy(), [&] { blurRegion(img, kRegion, s.blurRadius()); });
}

void BM_PixelateRegion(benchmark::State& state)
{
  QImage img = image().copy();
  EditorSettings s = settings96(BlurDepth::High);
  s.sizeFactor = EditorSettings::sizeFactorForWidth(kW);
  state.SetLabel("block " + std::to_string(s.pixelBlock()));
  timed(state, fullCopy(), [&] { pixelateRegion(img, kRegion, s.pixelBlock()); });
}

}  // namespace

BENCHMARK(BM_PlainCopy4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flatten20Annotations)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DragStep, arrow, atArrow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DragStep, rect, atRect)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DragStep, pixelate, atPixelate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DragStep, blur_high, atBlur)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DragStepWhileBusy, blur_high, atBlur)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DragStepWhileBusy, pixelate, atPixelate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurHighRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelateRegion)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
