// Bundle adjustment of a COLMAP model: read its text files, perturb it, adjust it and write it
// back, as a pipeline would after registering new images.
//
//   zelkon-adjust-colmap-model INPUT_FOLDER OUTPUT_FOLDER
// reads INPUT_FOLDER/{cameras,images,points3D}.txt (COLMAP: `colmap model_converter
// --output_type TXT`) and writes the adjusted model to OUTPUT_FOLDER. Without arguments it
// first writes a small model of its own (a SIMPLE_RADIAL camera, 8 images on a ring, 200
// points, 0.5 px noise) into a temporary folder and works on that.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace {

// A small COLMAP text model, written the way COLMAP writes one (pixel centres at +0.5).
void write_sample(const std::string& dir) {
  const double f = 900, cx = 640, cy = 480, k = -0.04;
  const Zelkon::CameraModel camera = Zelkon::CameraModel::simple_radial(f, cx, cy, k);
  std::ofstream(dir + "/cameras.txt") << "1 SIMPLE_RADIAL 1280 960 " << f << " " << cx + 0.5
                                      << " " << cy + 0.5 << " " << k << "\n";
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.5);
  const int images = 8, points = 200;
  std::vector<double> X(3 * points);
  for (double& v : X) v = 1.5 * unit(rng);
  std::ofstream im(dir + "/images.txt");
  std::vector<std::string> tracks(points);
  for (int i = 0; i < images; i++) {
    // A camera 6 from the origin looking at it: a turn about the vertical by angle a, then the
    // camera frame (x right, y down, z forward) of a camera looking along +y.
    const double a = 2 * M_PI * (i + 0.5) / images;
    const double R[3][3] = {{std::cos(a), std::sin(a), 0}, {0, 0, -1}, {-std::sin(a), std::cos(a), 0}};
    const double t[3] = {0, 0, 6};
    // COLMAP's quaternion (w, x, y, z) of R; 1 + trace(R) = 1 + cos(a) stays away from 0
    // (no camera at a = pi).
    const double w = 0.5 * std::sqrt(1 + R[0][0] + R[1][1] + R[2][2]);
    im << i + 1 << " " << w << " " << (R[2][1] - R[1][2]) / (4 * w) << " "
       << (R[0][2] - R[2][0]) / (4 * w) << " " << (R[1][0] - R[0][1]) / (4 * w) << " " << t[0]
       << " " << t[1] << " " << t[2] << " 1 view" << i << ".jpg\n";
    for (int j = 0; j < points; j++) {
      double x[3], px[2];
      for (int r = 0; r < 3; r++)
        x[r] = R[r][0] * X[3 * j] + R[r][1] * X[3 * j + 1] + R[r][2] * X[3 * j + 2] + t[r];
      camera.project(x, px);
      im << (j ? " " : "") << px[0] + noise(rng) + 0.5 << " " << px[1] + noise(rng) + 0.5 << " "
         << j + 1;
      tracks[j] += " " + std::to_string(i + 1) + " " + std::to_string(j);
    }
    im << "\n";
  }
  std::ofstream pt(dir + "/points3D.txt");
  for (int j = 0; j < points; j++)
    pt << j + 1 << " " << X[3 * j] << " " << X[3 * j + 1] << " " << X[3 * j + 2] << " 200 200 200 0"
       << tracks[j] << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  if (argc == 3) {
    input = argv[1];
    output = argv[2];
  } else if (argc == 1) {
    // A folder of this process's own, so that two runs side by side do not meet.
    const auto base = std::filesystem::temp_directory_path() /
                      ("zelkon_adjust_colmap_model_" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "in");
    std::filesystem::create_directories(base / "out");
    input = (base / "in").string();
    output = (base / "out").string();
    write_sample(input);
  } else {
    std::fprintf(stderr, "usage: %s [INPUT_FOLDER OUTPUT_FOLDER]\n", argv[0]);
    return 2;
  }

  Zelkon::ColmapModel model;
  std::string error;
  if (!Zelkon::read_colmap_text(input, model, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Zelkon::BundleProblem& problem = model.problem;
  std::printf("read %zu cameras, %zu images, %zu points, %zu observations\n",
              problem.cameras.size(), problem.poses.size(), problem.points.size() / 3,
              problem.observations.size());

  // Perturb every point by a few hundredths of the scene and every translation but the first.
  std::mt19937 rng(11);
  std::normal_distribution<double> step(0.0, 0.02);
  for (double& v : problem.points) v += step(rng);
  for (std::size_t i = 1; i < problem.poses.size(); i++)
    for (double& v : problem.poses[i].t) v += 5 * step(rng);

  Zelkon::BundleOptions options;
  options.refine_focal = true;
  options.refine_distortion = true;
  options.loss = Zelkon::BundleOptions::Loss::Huber;
  options.loss_scale = 2.0;
  options.threads = 0;
  const Zelkon::BundleResult r = Zelkon::bundle_adjust(problem, options);
  if (!r.success) {
    std::fprintf(stderr, "bundle_adjust: %s\n", r.message);
    return 1;
  }
  std::printf("rms %.3f px -> %.3f px in %d iterations; focal length %.2f px\n", r.initial_rms,
              r.final_rms, r.iterations, problem.cameras[0].params()[0]);

  if (!Zelkon::write_colmap_text(output, model, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", output.c_str());
  // The sample's noise is 0.5 px per coordinate: the adjusted rms must come back below 1 px.
  return argc == 1 && !(r.final_rms < 1.0);
}
