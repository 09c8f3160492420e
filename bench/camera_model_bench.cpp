// Camera models, time per 1000 points: Zelkon's CameraModel::project and ::unproject next to
// OpenCV's projectPoints and undistortPoints (converged criteria), fisheye module included, on
// the same points and coefficients. The argument is the model set (camera_model_data.h:
// 0-4 radial-tangential from mild barrel to strong pincushion, 5-6 fisheye, 7 SIMPLE_RADIAL,
// 8 RADIAL, 9 OPENCV with eight parameters, 10-11 FULL_OPENCV).
#include <benchmark/benchmark.h>

#include <vector>

#include "camera_model_data.h"

namespace {

// One benchmark iteration handles the whole batch, so a reported 50 us means 50 ns per point.
constexpr int kPoints = 1000;

struct Data {
  camera_bench::ModelSet set;
  // Interleaved: point i starts at points[3 * i] and its image at pixels[2 * i].
  std::vector<double> points, pixels;
};

// The seed depends only on the model index, so both libraries get identical input for a given
// argument. The pixels are the model's own projections of the points, which gives the unproject
// rows input that matches the model. The index is not range-checked.
Data data_for(int which) {
  Data d{camera_bench::model_sets()[which], {}, {}};
  d.points = camera_bench::cap_points(d.set.half_fov, kPoints, 5 + which);
  d.pixels.resize(2 * kPoints);
  for (int i = 0; i < kPoints; i++) d.set.model.project(&d.points[3 * i], &d.pixels[2 * i]);
  return d;
}

void ModelArgs(benchmark::internal::Benchmark* b) {
  // Arguments are indices into model_sets(), so a set appended there is benchmarked without a
  // change here.
  for (int i = 0; i < static_cast<int>(camera_bench::model_sets().size()); i++) b->Arg(i);
}

void Project_Zelkon(benchmark::State& state) {
  const Data d = data_for(static_cast<int>(state.range(0)));
  std::vector<double> out(2 * kPoints);
  for (auto _ : state) {
    for (int i = 0; i < kPoints; i++) d.set.model.project(&d.points[3 * i], &out[2 * i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(d.set.name);
}
BENCHMARK(Project_Zelkon)->Name("CameraProject/Zelkon")->Apply(ModelArgs);

void Unproject_Zelkon(benchmark::State& state) {
  const Data d = data_for(static_cast<int>(state.range(0)));
  // Three doubles per pixel here, whereas OpenCV's undistortPoints writes two.
  std::vector<double> out(3 * kPoints);
  for (auto _ : state) {
    for (int i = 0; i < kPoints; i++) d.set.model.unproject(&d.pixels[2 * i], &out[3 * i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(d.set.name);
}
BENCHMARK(Unproject_Zelkon)->Name("CameraUnproject/Zelkon")->Apply(ModelArgs);

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void Project_OpenCV(benchmark::State& state) {
  const Data d = data_for(static_cast<int>(state.range(0)));
  // A header over d.points, not a copy: d must outlive it. The const_cast is there because cv::Mat
  // takes a non-const pointer.
  const cv::Mat points(kPoints, 1, CV_64FC3, const_cast<double*>(d.points.data()));
  cv::Mat pixels;
  for (auto _ : state) {
    // K and the coefficients are rebuilt on each call, inside the timing, once per 1000 points.
    camera_bench::opencv_project(d.set.model, points, pixels);
    benchmark::DoNotOptimize(pixels.data);
  }
  state.SetLabel(d.set.name);
}
BENCHMARK(Project_OpenCV)->Name("CameraProject/OpenCV_projectPoints")->Apply(ModelArgs);

void Unproject_OpenCV(benchmark::State& state) {
  const Data d = data_for(static_cast<int>(state.range(0)));
  const cv::Mat pixels(kPoints, 1, CV_64FC2, const_cast<double*>(d.pixels.data()));
  // Declared outside the loop so that OpenCV can reuse its buffer after the first iteration.
  cv::Mat out;
  for (auto _ : state) {
    // Runs with the default limit of 100 iterations.
    camera_bench::opencv_undistort(d.set.model, pixels, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetLabel(d.set.name);
}
BENCHMARK(Unproject_OpenCV)->Name("CameraUnproject/OpenCV_undistortPoints")->Apply(ModelArgs);
#endif

}  // namespace
