// Transform pairs: what blends, what is refused, and the blend itself.
#include "easel/gx/frame_interpolation_pair.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

namespace {

using easel::Mat3x4;
using namespace easel::gx;

using Elements = std::array<float, 12>;

// A bit cast copies the twelve floats unchanged, NaN payloads included. The elements run row by
// row, so the translation sits at 3, 7 and 11, and column 0 at 0, 4 and 8.
Mat3x4<float> from_elements(const Elements& e) { return std::bit_cast<Mat3x4<float>>(e); }
Elements elements_of(const Mat3x4<float>& m) { return std::bit_cast<Elements>(m); }

Mat3x4<float> translation(float x, float y, float z) {
  return from_elements({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z});
}

// A turn about z by degrees, scaled uniformly, then moved.
Mat3x4<float> turn_z(float degrees, float scale = 1.0f, float x = 0.0f, float y = 0.0f, float z = 0.0f) {
  // The trigonometry is done in double and rounded to float before scaling. Each column then has
  // the length of scale: 60 degrees at scale 2 gives a first column of about (1, 1.732, 0), whose
  // length is 2.
  const double r = static_cast<double>(degrees) * std::numbers::pi / 180.0;
  const auto c = static_cast<float>(std::cos(r)) * scale;
  const auto s = static_cast<float>(std::sin(r)) * scale;
  return from_elements({c, -s, 0, x, s, c, 0, y, 0, 0, scale, z});
}

// A half turn about the axis (cos a, -sin a, 0): 2 a a^T - I.
Mat3x4<float> half_turn(float axisDegrees) {
  // At 45 degrees ax is 0.707 and ay is -0.707, so the diagonal terms vanish and the off-diagonal
  // ones are -1: x and y swap with a change of sign, and z flips.
  const double r = static_cast<double>(axisDegrees) * std::numbers::pi / 180.0;
  const double ax = std::cos(r);
  const double ay = -std::sin(r);
  const auto f = [](double v) { return static_cast<float>(v); };
  return from_elements({f(2 * ax * ax - 1), f(2 * ax * ay), 0, 0, f(2 * ax * ay), f(2 * ay * ay - 1), 0, 0, 0, 0, -1,
                        0});
}

// Compares bytes, not values, so a NaN equals itself and -0 differs from 0. That is what "the
// current matrix, untouched" has to mean in these tests.
bool same_bytes(const Mat3x4<float>& a, const Mat3x4<float>& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

void expect_near(const Mat3x4<float>& actual, const Mat3x4<float>& expected, float tolerance, const std::string& what) {
  const Elements a = elements_of(actual);
  const Elements e = elements_of(expected);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(a[i], e[i], tolerance) << what << ", element " << i;
  }
}

TEST(TransformPair, IdenticalMatricesGiveTheCurrentOneAtEveryFractionEvenWithNan) {
  Elements e = elements_of(turn_z(30, 2, 5, 6, 7));
  // A NaN in the linear part and an infinity in the translation would each fail a finiteness
  // check, and a NaN is unequal to itself. The pair can therefore be found identical only by its
  // bytes, and before any such check.
  e[5] = std::numeric_limits<float>::quiet_NaN();
  e[11] = std::numeric_limits<float>::infinity();
  const Mat3x4<float> m = from_elements(e);
  for (const PreparedAffinePair& pair : {prepare_affine_pair(m, m), prepare_indexed_pair(m, m)}) {
    EXPECT_EQ(pair.identical, 1);
    EXPECT_EQ(pair.valid, 1);
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
      Mat3x4<float> out;
      EXPECT_TRUE(evaluate_affine_pair(pair, t, out));
      EXPECT_TRUE(same_bytes(out, m)) << "t " << t;
    }
  }
}

// The two kinds of pair have separate expectations because they have different limits. An affine
// pair must split into rotation, scale and translation; an indexed pair accepts turns, shears and
// zero columns that do not, yet refuses the long jump and the infinity as well.
struct RefusalCase {
  std::string name;
  Mat3x4<float> from;
  Mat3x4<float> to;
  bool affine;   // expected validity of the affine pair
  bool indexed;  // of the indexed pair
};

class TransformPairRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TransformPairRefusal, ARefusedPairShowsTheCurrentMatrix) {
  const RefusalCase& c = GetParam();
  const PreparedAffinePair affine = prepare_affine_pair(c.from, c.to);
  const PreparedAffinePair indexed = prepare_indexed_pair(c.from, c.to);
  EXPECT_EQ(affine.valid, c.affine ? 1 : 0);
  EXPECT_EQ(indexed.valid, c.indexed ? 1 : 0);
  for (const PreparedAffinePair* pair : {&affine, &indexed}) {
    Mat3x4<float> out;
    const bool blended = evaluate_affine_pair(*pair, 0.5f, out);
    // The return value must agree with valid for these inputs, and on refusal the output is still
    // written, with the newer matrix, so a caller can draw with it either way.
    EXPECT_EQ(blended, pair->valid == 1);
    if (!blended) {
      EXPECT_TRUE(same_bytes(out, c.to));
    }
  }
}

Mat3x4<float> zero_column() {
  Elements e = elements_of(translation(1, 2, 3));
  // Elements 1, 5 and 9 form column 1. With length zero it has no direction, so no rotation can be
  // recovered from it.
  e[1] = e[5] = e[9] = 0.0f;
  return from_elements(e);
}

Mat3x4<float> sheared() {
  Elements e = elements_of(translation(1, 2, 3));
  // Columns (1, 0, 0) and (0.2, 1, 0) have a dot product of 0.2; they are no longer perpendicular,
  // so no rotation and scale can reproduce them.
  e[1] = 0.2f;  // column 1 leans towards x
  return from_elements(e);
}

// Close to the largest float, about 3.4e38, yet still finite. Its distance from -3e38 is 6e38,
// which overflows.
Mat3x4<float> huge_linear() { return from_elements({3e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}); }

// The jumps of 1499 and 1501 stand either side of a limit that holds for both kinds of pair. The
// turns of 60 and 91 degrees bracket the affine limit less tightly. Names become part of the test
// names, so each must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformPairRefusal,
    ::testing::Values(RefusalCase{"SixtyDegreeTurnBlends", turn_z(0), turn_z(60), true, true},
                      RefusalCase{"NinetyOneDegreeTurnIsRefused", turn_z(0), turn_z(91), false, true},
                      RefusalCase{"JumpOf1499Blends", translation(0, 0, 0), translation(1499, 0, 0), true, true},
                      RefusalCase{"JumpOf1501IsRefused", translation(0, 0, 0), translation(1501, 0, 0), false, false},
                      RefusalCase{"ZeroColumnIsRefused", translation(1, 2, 3), zero_column(), false, true},
                      RefusalCase{"ShearIsRefused", translation(1, 2, 3), sheared(), false, true},
                      RefusalCase{"InfiniteElementIsRefused", translation(0, 0, 0),
                                  from_elements({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, std::numeric_limits<float>::infinity(),
                                                 0}),
                                  false, false}),
    [](const auto& param) { return param.param.name; });

TEST(TransformPair, BlendingPastTheFloatRangeIsNotABlend) {
  const PreparedAffinePair pair =
      prepare_indexed_pair(from_elements({-3e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), huge_linear());
  // Both ends are finite, so preparation accepts them and the overflow appears only during
  // evaluation. A valid pair is thus no promise of a blend: callers must still look at what
  // evaluate_affine_pair returns.
  ASSERT_EQ(pair.valid, 1);
  Mat3x4<float> out;
  EXPECT_FALSE(evaluate_affine_pair(pair, 0.5f, out));
  EXPECT_TRUE(same_bytes(out, huge_linear()));
}

TEST(TransformPair, ASixtyDegreeTurnBlendsOnTheSphereKeepingItsScale) {
  Mat3x4<float> out;
  // Half-way between 0 and 60 degrees is 30, the equal scales stay at 2, and x moves from 0 to 5.
  ASSERT_TRUE(interpolate_transform(turn_z(0, 2, 0, 0, 0), turn_z(60, 2, 10, 0, 0), 0.5f, out));
  expect_near(out, turn_z(30, 2, 5, 0, 0), 1e-4f, "half-way");
  ASSERT_TRUE(interpolate_transform(turn_z(0, 2), turn_z(60, 2), 0.25f, out));
  // Element-wise blending would shrink the object; the normalised
  // quaternion keeps the scale and turns about a quarter of the way.
  const Elements e = elements_of(out);
  // Elements 0 and 4 are the in-plane part of column 0, so their length is the scale. Blending
  // elements a quarter of the way from (2, 0) to (1, 1.732) would give (1.75, 0.433), of length
  // 1.8.
  EXPECT_NEAR(std::hypot(e[0], e[4]), 2.0f, 1e-5f);
  // The tolerance is half a degree because a linear blend that is then normalised does not turn at
  // an even rate: a quarter of the way through 60 degrees it reaches about 14.7 degrees, not 15.
  EXPECT_NEAR(std::atan2(static_cast<double>(e[4]), static_cast<double>(e[0])) * 180.0 / std::numbers::pi, 15.0, 0.5);
}

TEST(TransformPair, AMirroredPairBlendsWithANegativeFirstScale) {
  // This matrix has determinant -1, which no rotation has. The mirror must therefore be carried by
  // the scale.
  const Mat3x4<float> from = from_elements({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  const Mat3x4<float> to = from_elements({-1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0});
  const PreparedAffinePair pair = prepare_affine_pair(from, to);
  ASSERT_EQ(pair.valid, 1);
  // Both ends must put the sign on the same axis. If they differed, the scale would blend from -1
  // to 1 and flatten the object at the midpoint.
  EXPECT_EQ(pair.fromScale[0], -1.0f);
  EXPECT_EQ(pair.toScale[0], -1.0f);
  Mat3x4<float> out;
  ASSERT_TRUE(evaluate_affine_pair(pair, 0.5f, out));
  expect_near(out, from_elements({-1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0}), 1e-5f, "mirrored half-way");
}

TEST(TransformPair, OppositeQuaternionSignsBlendTheShortWay) {
  // Half turns about axes 2 degrees either side of 45 degrees: the
  // decomposition picks x for one and y for the other as the leading
  // component, so the two quaternions come out with opposite signs.
  Rotation3 r44{};
  Rotation3 r46{};
  std::array<float, 3> scale{};
  std::array<float, 3> move{};
  Quaternion q44;
  Quaternion q46;
  // Decomposed here only for the quaternions; scale and move are overwritten by the second call
  // and are not looked at.
  ASSERT_TRUE(decompose_affine(half_turn(44), r44, scale, move, q44));
  ASSERT_TRUE(decompose_affine(half_turn(46), r46, scale, move, q46));
  // Guards the premise: if the decomposition gave both quaternions the same sign, the checks below
  // would pass without exercising the sign flip.
  ASSERT_LT(q44.x * q46.x + q44.y * q46.y + q44.z * q46.z + q44.w * q46.w, 0.0f);

  const PreparedAffinePair pair = prepare_affine_pair(half_turn(44), half_turn(46));
  ASSERT_EQ(pair.valid, 1);
  const Quaternion& a = pair.fromRotation;
  const Quaternion& b = pair.toRotation;
  // A quaternion and its negative describe the same rotation, so preparation may flip one to make
  // the dot product positive. For half turns about axes 2 degrees apart it is then cos 2, about
  // 0.9994.
  EXPECT_GT(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, 0.99f);
  Mat3x4<float> out;
  ASSERT_TRUE(evaluate_affine_pair(pair, 0.5f, out));
  expect_near(out, half_turn(45), 1e-4f, "the half turn half-way between");
}

TEST(TransformPair, FractionsOutsideZeroToOneActAsTheEnds) {
  const Mat3x4<float> a = turn_z(30, 2, 1, 2, 3);
  const Mat3x4<float> b = turn_z(50, 3, 7, 8, 9);
  Mat3x4<float> out;
  ASSERT_TRUE(interpolate_transform(a, b, -1.0f, out));
  // Clamped, not extrapolated: at -1 a running blend would give 10 degrees and scale 1 in place of
  // 30 degrees and scale 2. The small tolerance covers rebuilding the matrix from its parts.
  expect_near(out, a, 1e-5f, "t -1");
  ASSERT_TRUE(interpolate_transform(a, b, 2.0f, out));
  expect_near(out, b, 1e-5f, "t 2");
  ASSERT_TRUE(interpolate_indexed_transform(a, b, 2.0f, out));
  // The tolerance is zero here: the indexed blend must reproduce the end matrix exactly.
  expect_near(out, b, 0.0f, "indexed, t 2");
}

TEST(TransformPair, TheMidpointOfATranslation) {
  Mat3x4<float> out;
  // The midpoint variant takes no fraction and must land half-way on each axis.
  ASSERT_TRUE(interpolate_transform_midpoint(translation(0, 0, 0), translation(10, 20, 30), out));
  expect_near(out, translation(5, 10, 15), 1e-6f, "midpoint");
}

TEST(TransformPair, MatchDistance) {
  Elements a{};
  Elements b{};
  for (size_t i = 0; i < 12; ++i) {
    a[i] = static_cast<float>(i);
    b[i] = static_cast<float>(i) + 1.0f;
  }
  // Twelve elements that each differ by 1 add up to 12, so translation counts with the same weight
  // as the linear part.
  EXPECT_EQ(transform_match_distance_squared(from_elements(a), from_elements(b)), 12.0f);
  // An unusable candidate must come out as infinity and not NaN, because infinity compares as
  // farther than every finite distance while NaN fails every ordering.
  b[7] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(transform_match_distance_squared(from_elements(a), from_elements(b)),
            std::numeric_limits<float>::infinity());
  // Finite, but the sum leaves the float range.
  EXPECT_EQ(transform_match_distance_squared(from_elements({3e38f}), from_elements({-3e38f})),
            std::numeric_limits<float>::infinity());
}

TEST(TransformPair, TheQuaternionOfTheIdentityIsTheIdentity) {
  // The three zeros are compared exactly since the identity has no off-diagonal terms to round; w
  // gets a tolerance.
  const Quaternion q = quaternion_from_rotation(Rotation3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  EXPECT_NEAR(q.w, 1.0f, 1e-6f);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
}

}  // namespace
