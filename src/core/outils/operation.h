// A piece of asynchronous work under way, as its caller holds it: destroying the handle stops
// the work, whose end is then never reported.
#pragma once

#include <functional>
#include <utility>

namespace outils {

class Operation {
  public:
    explicit Operation(std::function<void()> arreter) : arreter_(std::move(arreter)) {}
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation() {
        if (arreter_) {
            arreter_();
        }
    }

  private:
    std::function<void()> arreter_;
};

} // namespace outils
