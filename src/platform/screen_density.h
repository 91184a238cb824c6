#pragma once
// Where the screen's pixels per inch come from. The program asks Qt's primary screen;
// tests install a fixed value so that scaling can be checked at any density without a
// real display.

#include <memory>

namespace inkory {

class ScreenDensity {
public:
  virtual ~ScreenDensity() = default;
  // Logical pixels per inch of the screen, read afresh at every call.
  virtual int pixelsPerInch() const = 0;
};

// The primary screen's logical dots per inch, rounded half to even; 96 while there is no
// screen (no QGuiApplication yet, or a display-less start).
class QtScreenDensity final : public ScreenDensity {
public:
  int pixelsPerInch() const override;
};

class FixedScreenDensity final : public ScreenDensity {
public:
  explicit FixedScreenDensity(int ppi) : ppi_(ppi) {}
  int pixelsPerInch() const override { return ppi_; }

private:
  int ppi_;
};

}  // namespace inkory
