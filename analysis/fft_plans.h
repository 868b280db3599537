// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FFTW plans of real transforms, made once per length and kept for the life of the
// program, and the aligned buffers they run on. Internal to the library. Safe from any
// thread: FFTW's planner is not thread-safe, so plans are made behind one mutex; running a
// plan on new arrays (fftw_execute_dft_r2c, fftw_execute_dft_c2r) is.

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <new>

namespace korvane::analysis::fft {

// n values from fftw_malloc, which aligns them as the plans expect.
template <class T> class Buffer {
public:
    explicit Buffer(std::size_t n)
        : data_(static_cast<T*>(fftw_malloc(sizeof(T) * (n > 0 ? n : 1)))) {
        if (!data_)
            throw std::bad_alloc();
    }
    T* data() const { return data_.get(); }
    T& operator[](std::size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T* p) const { fftw_free(p); }
    };
    std::unique_ptr<T, Free> data_;
};
using RealBuffer = Buffer<double>;
using ComplexBuffer = Buffer<fftw_complex>;

// Real to complex, n real values in and n / 2 + 1 complex values out, out of place.
fftw_plan forwardPlan(std::size_t n);
// Complex to real, the inverse (unnormalised: a round trip multiplies by n), out of place;
// it overwrites its input.
fftw_plan inversePlan(std::size_t n);

// The smallest even length >= n whose only prime factors are 2, 3, 5 and 7, where FFTW is
// fastest (its real transforms of odd lengths take several times as long).
std::size_t fastLength(std::size_t n);

} // namespace korvane::analysis::fft
