// read_colmap_text and write_colmap_text: round trips (through COLMAP's own converter where it
// is installed), COLMAP's conventions, and malformed files refused with their line.
#include <zelkon/bundle_adjustment.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bundle_scene.h"

namespace Zelkon {
namespace {

namespace fs = std::filesystem;

// Returns an empty folder of this name, removing what an earlier call left there. The
// malformed-file loop relies on that, as it asks for the same name in each round.
std::string fresh_folder(const std::string& name) {
  // The process id keeps runs of the suite side by side (two checkouts, say) apart.
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("zelkon_colmap_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// Binary mode keeps the bytes as given, which matters for the texts with a bare \r. The stream is
// a temporary, so the file is flushed and closed by the end of the statement and can be read
// straight away.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A model with every camera model COLMAP and Zelkon share, ids out of order and gaps.
ColmapModel sample_model() {
  // Seven images for the seven cameras listed below. The position in that list matters to other
  // tests: index 1 is the plain pinhole and index 4 the 8-parameter OpenCV camera.
  bundle_scene::SceneOptions s;
  s.images = 7;
  s.points = 60;
  const double full[12] = {805, 795, 600, 450, -0.1, 0.02, 1e-3, -5e-4, 0.001, 0.01, 0.002, 0.0005};
  const double opencv8[8] = {820, 815, 610, 440, -0.1, 0.02, 1e-3, -5e-4};
  s.cameras = {CameraModel::simple_pinhole(800, 600.25, 449.75),
               CameraModel::pinhole(800, 790, 600, 450),
               CameraModel::simple_radial(780, 601, 451, -0.05),
               CameraModel::radial(790, 599, 452, -0.04, 0.01),
               CameraModel(CameraModelType::OpenCV, opencv8, 8),
               CameraModel::opencv_fisheye(700, 705, 600, 450, 0.01, -0.002, 0.0005, -0.0001),
               CameraModel(CameraModelType::FullOpenCV, full)};
  ColmapModel m;
  m.problem = bundle_scene::make_scene(s);
  // The ids differ from the indices, so code that mixes the two up is caught: images get 2, 5, ...
  // 20, cameras 10 to 16, and the points below 1000, 1007, ... 1413.
  for (int i = 0; i < 7; i++) {
    m.image_names.push_back("img_" + std::to_string(i) + ".jpg");
    m.image_ids.push_back(3 * i + 2);
    m.camera_ids.push_back(10 + i);
    m.camera_widths.push_back(1200);
    m.camera_heights.push_back(900);
  }
  for (int j = 0; j < 60; j++) m.point_ids.push_back(1000 + 7 * j);
  return m;
}

// Compares by position, so the order of cameras, images, points and observations must survive as
// well. The tolerance is scaled to each quantity: with tol = 1e-12 a focal length of 800 may
// differ by 8e-10, a translation by 1e-11 and a pixel by 1e-9. With tol = 0 everything must be
// equal. A failed ASSERT leaves only this function, not the test that called it.
void expect_same_model(const ColmapModel& a, const ColmapModel& b, double tol) {
  const BundleProblem &p = a.problem, &q = b.problem;
  ASSERT_EQ(p.cameras.size(), q.cameras.size());
  // The counts are asserted first, because the loops index both models with the sizes of one.
  for (std::size_t c = 0; c < p.cameras.size(); c++) {
    EXPECT_EQ(p.cameras[c].type(), q.cameras[c].type()) << c;
    ASSERT_EQ(p.cameras[c].parameter_count(), q.cameras[c].parameter_count()) << c;
    for (int k = 0; k < p.cameras[c].parameter_count(); k++)
      EXPECT_NEAR(p.cameras[c].params()[k], q.cameras[c].params()[k],
                  tol * std::max(1.0, std::fabs(p.cameras[c].params()[k]))) << c << " " << k;
  }
  EXPECT_EQ(p.image_camera, q.image_camera);
  ASSERT_EQ(p.poses.size(), q.poses.size());
  for (std::size_t i = 0; i < p.poses.size(); i++)
    for (int r = 0; r < 3; r++) {
      EXPECT_NEAR(p.poses[i].t[r], q.poses[i].t[r], tol * 10) << i;
      for (int c = 0; c < 3; c++) EXPECT_NEAR(p.poses[i].R[r][c], q.poses[i].R[r][c], tol) << i;
    }
  ASSERT_EQ(p.points.size(), q.points.size());
  for (std::size_t k = 0; k < p.points.size(); k++) EXPECT_NEAR(p.points[k], q.points[k], tol) << k;
  ASSERT_EQ(p.observations.size(), q.observations.size());
  for (std::size_t k = 0; k < p.observations.size(); k++) {
    EXPECT_EQ(p.observations[k].image, q.observations[k].image);
    EXPECT_EQ(p.observations[k].point, q.observations[k].point);
    EXPECT_NEAR(p.observations[k].u, q.observations[k].u, tol * 1000);
    EXPECT_NEAR(p.observations[k].v, q.observations[k].v, tol * 1000);
  }
  EXPECT_EQ(a.image_names, b.image_names);
  EXPECT_EQ(a.image_ids, b.image_ids);
  EXPECT_EQ(a.camera_ids, b.camera_ids);
  EXPECT_EQ(a.point_ids, b.point_ids);
  EXPECT_EQ(a.camera_widths, b.camera_widths);
  EXPECT_EQ(a.camera_heights, b.camera_heights);
}

// Writes the sample model and reads it back; ids, names and sizes must return exactly, numbers to
// rounding.
TEST(ColmapText, RoundTripsEveryCameraModel) {
  const ColmapModel m = sample_model();
  const std::string dir = fresh_folder("round_trip");
  std::string error;
  ASSERT_TRUE(write_colmap_text(dir, m, &error)) << error;
  ColmapModel back;
  ASSERT_TRUE(read_colmap_text(dir, back, &error)) << error;
  // Parameters and pixels differ only by the rounding of the half-pixel shift.
  expect_same_model(m, back, 1e-12);
}

TEST(ColmapText, NineParameterOpenCvBecomesFullOpenCvWithTheSameProjection) {
  ColmapModel m = sample_model();
  // The ninth value is the third radial coefficient, for which COLMAP's OPENCV model has no place.
  // FULL_OPENCV has one, and with its remaining three coefficients at zero the denominator of its
  // radial term is 1, which leaves the same projection.
  m.problem.cameras[4] = CameraModel::opencv(820, 815, 610, 440, -0.1, 0.02, 1e-3, -5e-4, 0.003);
  const std::string dir = fresh_folder("opencv9");
  std::string error;
  ASSERT_TRUE(write_colmap_text(dir, m, &error)) << error;
  ColmapModel back;
  ASSERT_TRUE(read_colmap_text(dir, back, &error)) << error;
  const CameraModel& c = back.problem.cameras[4];
  EXPECT_EQ(c.type(), CameraModelType::FullOpenCV);
  // The type changes, so the cameras are compared by what they project and not by their
  // parameters. The points lie at depth 1, off the axis: x = 0.2 gives y = 0.2, and x = 0 gives y
  // = 0.1.
  for (const double x : {-0.3, 0.0, 0.2}) {
    const double X[3] = {x, 0.5 * x + 0.1, 1.0};
    double a[2], b[2];
    ASSERT_TRUE(m.problem.cameras[4].project(X, a));
    ASSERT_TRUE(c.project(X, b));
    EXPECT_NEAR(a[0], b[0], 1e-9);
    EXPECT_NEAR(a[1], b[1], 1e-9);
  }
}

TEST(ColmapText, ReadsColmapsConventions) {
  const std::string dir = fresh_folder("conventions");
  // A quarter turn about z (qw = qz = sqrt(1/2)), cam_from_world; the principal point and the
  // 2D point in COLMAP's convention (top-left pixel centre at 0.5, 0.5).
  write_text(dir + "/cameras.txt", "# comment\n\n3 PINHOLE 640 480 500 501 320.5 240.5\n");
  // An image takes two lines: id, quaternion (w first), translation, camera id and name, then
  // triples of x, y and 3D point id, with -1 for a keypoint that has no 3D point.
  write_text(dir + "/images.txt",
             "# comment\n5 0.70710678118654757 0 0 0.70710678118654757 1 2 3 3 a.png\n"
             "100.5 200.5 -1 110.5 210.5 9\n");
  // The track entry "5 1" means image 5, 2D point 1. That index counts from zero over all
  // keypoints on the line, including the one with -1 that the reader drops.
  write_text(dir + "/points3D.txt", "9 0.5 0.25 4 255 0 0 0.1 5 1\n");
  ColmapModel m;
  std::string error;
  ASSERT_TRUE(read_colmap_text(dir, m, &error)) << error;
  const BundleProblem& p = m.problem;
  ASSERT_EQ(p.cameras.size(), 1u);
  // The half pixel between the two conventions is taken off, 320.5 - 0.5 = 320. These values are
  // exact in binary, so equality can be asked for.
  EXPECT_EQ(p.cameras[0].params()[2], 320.0);
  EXPECT_EQ(p.cameras[0].params()[3], 240.0);
  EXPECT_EQ(m.camera_widths[0], 640);
  ASSERT_EQ(p.observations.size(), 1u);  // the keypoint without a 3D point is not kept
  EXPECT_EQ(p.observations[0].u, 110.0);
  EXPECT_EQ(p.observations[0].v, 210.0);
  // R[1][0] = 2 (qx qy + qw qz) = 2 * 0.5 = 1 and R[0][1] = -1. A transposed rotation,
  // world_from_cam, would swap the two signs.
  EXPECT_NEAR(p.poses[0].R[1][0], 1.0, 1e-15);
  EXPECT_NEAR(p.poses[0].R[0][1], -1.0, 1e-15);
  EXPECT_EQ(p.poses[0].t[2], 3.0);
  EXPECT_EQ(m.point_ids[0], 9);
  EXPECT_EQ(m.image_ids[0], 5);
  EXPECT_EQ(m.image_names[0], "a.png");
}

TEST(ColmapText, RefusesMalformedFilesWithTheirLine) {
  struct Case {
    const char* file;
    std::string text;
    std::string expected;  // "<file>:<line>: <what>"
  };
  // The good files the cases start from: one camera, and images 1 and 2 with one keypoint each,
  // both naming 3D point 1, whose track lists them in return.
  const std::string cameras = "1 PINHOLE 640 480 500 500 320.5 240.5\n";
  const std::string images = "1 1 0 0 0 0 0 0 1 a.png\n10 20 1\n2 1 0 0 0 0.1 0 0 1 b.png\n30 40 1\n";
  const std::string points = "1 0 0 5 0 0 0 0.5 1 0 2 0\n";
  const Case cases[] = {
      {"cameras.txt", "1 SIMPLE_RADIAL_FISHEYE 640 480 500 320 240 0.1\n", "cameras.txt:1: unknown camera model 'SIMPLE_RADIAL_FISHEYE'"},
      {"cameras.txt", "# c\n1 PINHOLE 640 480 500 500 320.5\n", "cameras.txt:2: PINHOLE takes 4 parameters, the line has 3"},
      {"cameras.txt", "1 PINHOLE 640\n", "cameras.txt:1: truncated line"},
      {"cameras.txt", "1 PINHOLE 640 -480 500 500 320.5 240.5\n", "cameras.txt:1: the width and height must be positive integers"},
      {"cameras.txt", "1 PINHOLE 640 480 500 nan 320.5 240.5\n", "cameras.txt:1: camera parameter 2 is not a finite number"},
      {"cameras.txt", "1 PINHOLE 640 480 500 5x0 320.5 240.5\n", "cameras.txt:1: camera parameter 2 is not a finite number"},
      {"cameras.txt", "1 PINHOLE 640 480 -500 500 320.5 240.5\n", "cameras.txt:1: invalid camera: "},
      {"cameras.txt", cameras + cameras, "cameras.txt:2: camera id 1 is defined twice"},
      {"images.txt", "1 1 0 0 0 0 0 0 1\n10 20 1\n", "images.txt:1: truncated image line"},
      {"images.txt", "1 1 0 0 0 0 0 0 1 a b.png\n10 20 1\n", "images.txt:1: text after the image name"},
      {"images.txt", "1 1 0 0 0 0 0 0 1 a\rb.png\n10 20 1\n", "images.txt:1: the image name holds a control character"},
      {"images.txt", "1 1 0 0 0 0 0 0 7 a.png\n10 20 1\n", "images.txt:1: camera id 7 is not in cameras.txt"},
      {"images.txt", "1 0 0 0 0 0 0 0 1 a.png\n10 20 1\n", "images.txt:1: the quaternion QW QX QY QZ is not of unit length"},
      {"images.txt", "1 1 0 0 0 inf 0 0 1 a.png\n10 20 1\n", "images.txt:1: the pose holds a value that is not a finite number"},
      {"images.txt", "1 1 0 0 0 0 0 0 1 a.png\n10 20\n", "images.txt:2: the 2D point line must hold triples"},
      {"images.txt", "1 1 0 0 0 0 0 0 1 a.png\n10 20 -2\n", "images.txt:2: 2D point 0: POINT3D_ID must be -1 or an id"},
      {"images.txt", "1 1 0 0 0 0 0 0 1 a.png", "images.txt:1: the image's 2D point line is missing"},
      {"images.txt", images + "1 1 0 0 0 0 0 0 1 c.png\n\n", "images.txt:5: image id 1 is defined twice"},
      {"images.txt", images + "3 1 0 0 0 0 0 0 1 a.png\n\n", "images.txt:5: image name a.png is used twice"},
      {"images.txt", images + "3 1 0 0 0 0 0 0 1 c.png\n5 5 1\n", "images.txt:6: 2D point 0 names 3D point 1, whose track"},
      {"points3D.txt", "1 0 0 5 0 0 0 0.5 1 0\n", "images.txt:4: 2D point 0 names 3D point 1, whose track"},
      {"points3D.txt", "1 0 0 5 0 0 0 0.5 1 0 2\n", "points3D.txt:1: malformed point line"},
      {"points3D.txt", "1 0 0 5 0 0 0 0.5 1 0 9 0\n", "points3D.txt:1: track element names image 9, which images.txt does not define"},
      {"points3D.txt", "1 0 0 5 0 0 0 0.5 1 0 2 1\n", "points3D.txt:1: track element names 2D point 1 of image 2, which it does not have"},
      {"points3D.txt", "1 0 0 5 0 0 0 0.5 1 0 2 0 1 0\n", "points3D.txt:1: track lists 2D point 0 of image 1 twice"},
      {"points3D.txt", points + "2 0 0 5 0 0 0 0.5 1 0\n", "points3D.txt:2: track element names 2D point 0 of image 1, which images.txt gives another 3D point"},
      {"points3D.txt", points + points, "points3D.txt:2: point id 1 is defined twice"},
      {"points3D.txt", "1 0 0 5 0 0 300 0.5 1 0 2 0\n", "points3D.txt:1: the colour must be three integers in [0, 255]"},
      {"points3D.txt", "1 0 nan 5 0 0 0 0.5 1 0 2 0\n", "points3D.txt:1: the point holds a coordinate that is not a finite number"},
  };
  // A filled model rather than an empty one, so that a reader that clears or partly overwrites its
  // output before failing is noticed.
  ColmapModel previous = sample_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string dir = fresh_folder("malformed");
    write_text(dir + "/cameras.txt", cameras);
    write_text(dir + "/images.txt", images);
    write_text(dir + "/points3D.txt", points);
    {
      // Shows that the three files read well before one is spoilt, so the failure below can come
      // only from the replaced text.
      ColmapModel ok;
      std::string error;
      ASSERT_TRUE(read_colmap_text(dir, ok, &error)) << error;  // the unspoilt files read
    }
    write_text(dir + "/" + c.file, c.text);
    ColmapModel m = previous;
    std::string error;
    EXPECT_FALSE(read_colmap_text(dir, m, &error));
    // rfind with position 0 matches only at the start, so this asks whether the error begins with
    // the folder, file, line and text. The expected text may stop early, as "invalid camera: "
    // does.
    EXPECT_EQ(error.rfind(dir + "/" + c.expected, 0), 0u) << error;
    expect_same_model(m, previous, 0.0);  // never half-read
  }
  std::string error;
  ColmapModel m;
  // The folder exists but is empty, and the missing cameras.txt is the file reported.
  EXPECT_FALSE(read_colmap_text(fresh_folder("missing"), m, &error));
  EXPECT_NE(error.find("cameras.txt: cannot be opened"), std::string::npos) << error;
}

TEST(ColmapText, WriterRefusesWhatItCannotWriteAndWritesNothing) {
  struct Case {
    const char* expected;
    void (*spoil)(ColmapModel&);
  };
  // The sample has 60 points, so 60 is the first point index out of range. A short or long id
  // vector is refused, while an empty one is allowed, as the second half of the test shows.
  const Case cases[] = {
      {"an image name holds white space or a control character", [](ColmapModel& m) { m.image_names[1] = "a b"; }},
      {"an image name holds white space or a control character", [](ColmapModel& m) { m.image_names[1] = "a\rb"; }},
      {"an image name is empty", [](ColmapModel& m) { m.image_names[1] = ""; }},
      {"an image name is used twice", [](ColmapModel& m) { m.image_names[1] = m.image_names[0]; }},
      {"ids must be distinct and not negative", [](ColmapModel& m) { m.point_ids[3] = m.point_ids[4]; }},
      {"ids must be distinct and not negative", [](ColmapModel& m) { m.camera_ids[0] = -1; }},
      {"image_names and image_ids must be empty or hold one entry per image", [](ColmapModel& m) { m.image_ids.pop_back(); }},
      {"point_ids must be empty or hold one entry per point", [](ColmapModel& m) { m.point_ids.push_back(5); }},
      {"an observation names a point out of range", [](ColmapModel& m) { m.problem.observations[0].point = 60; }},
      {"a point is not finite", [](ColmapModel& m) { m.problem.points[0] = NAN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new model for each case, since the spoiling changes it in place.
    ColmapModel m = sample_model();
    c.spoil(m);
    const std::string dir = fresh_folder("refused");
    std::string error;
    EXPECT_FALSE(write_colmap_text(dir, m, &error));
    EXPECT_EQ(error, std::string("write_colmap_text: ") + c.expected);
    // Even a fault in the points or observations must be found before the first file is created,
    // or part of a model would be left behind.
    EXPECT_TRUE(fs::is_empty(dir));
  }
  // Empty optional vectors are filled in: ids from 1, sizes from the principal point.
  ColmapModel m = sample_model();
  m.image_ids.clear();
  m.camera_ids.clear();
  m.point_ids.clear();
  m.camera_widths.clear();
  m.camera_heights.clear();
  const std::string dir = fresh_folder("defaults");
  std::string error;
  ASSERT_TRUE(write_colmap_text(dir, m, &error)) << error;
  ColmapModel back;
  ASSERT_TRUE(read_colmap_text(dir, back, &error)) << error;
  // With no ids given they count from 1, so the last of the 60 points gets 60.
  EXPECT_EQ(back.image_ids.front(), 1);
  EXPECT_EQ(back.point_ids.back(), 60);
  // The size is twice the principal point in COLMAP's convention, which places the centre at half
  // the width. Camera 1 has whole-number coordinates, so the result is a whole number too.
  EXPECT_EQ(back.camera_widths[1], 1201);  // 2 (600 + 0.5)
  EXPECT_EQ(back.camera_heights[1], 901);
}

// Zelkon -> text -> colmap model_converter (to binary and back to text) -> Zelkon.
TEST(ColmapText, RoundTripsThroughColmapsModelConverter) {
  // The shell's lookup returns a non-zero status when the program is absent; the test is then
  // skipped, not failed.
  if (std::system("command -v colmap >/dev/null 2>&1") != 0) GTEST_SKIP() << "colmap is not installed";
  const ColmapModel m = sample_model();
  // One folder for each stage, so a stage that writes nothing cannot pass by finding the files of
  // the one before.
  const std::string text = fresh_folder("colmap_text"), binary = fresh_folder("colmap_bin"),
                    again = fresh_folder("colmap_again");
  std::string error;
  ASSERT_TRUE(write_colmap_text(text, m, &error)) << error;
  // The offscreen platform lets a Qt program start on a machine without a display.
  const std::string colmap = "QT_QPA_PLATFORM=offscreen colmap model_converter --input_path ";
  ASSERT_EQ(std::system((colmap + text + " --output_path " + binary + " --output_type BIN >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(fs::exists(binary + "/images.bin"));
  // Converts from the binary folder and not from the first text, so what is read back has passed
  // through COLMAP's own parsing and storage.
  ASSERT_EQ(std::system((colmap + binary + " --output_path " + again + " --output_type TXT >/dev/null 2>&1").c_str()), 0);
  ColmapModel back;
  ASSERT_TRUE(read_colmap_text(again, back, &error)) << error;
  // The same tolerance as the direct round trip: the converter may reformat the text but must not
  // lose digits, ids or order.
  expect_same_model(m, back, 1e-12);
}

}  // namespace
}  // namespace Zelkon
