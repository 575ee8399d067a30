/*
 * Checks the matrix module through its global state: three matrices, a pointer to the current one
 * and one stack that they share. Operations change whichever matrix was selected last, and the
 * tests read the result either from the elements or by sending a point through transform. The
 * fixture resets the matrices and drains the stack around each test, because that state would
 * otherwise carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "matrix.h"
#include "render_support.h"

namespace {

// Translation sits in elements 12 to 14, so storage is column by column; the stack tests read
// m[12] as the x translation for the same reason.
Matrix make_translation(float x, float y, float z) {
    Matrix m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
    return m;
}

// Element 15 stays 1: scaling w as well would cancel the scale once a point is divided by w.
Matrix make_scale(float s) {
    Matrix m = {{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}};
    return m;
}

void expect_matrix_near(const Matrix& a, const Matrix& b, const char* what) {
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << " element " << i;
}

// Transforms a point by the current matrix (w = 1).
void transform(float x, float y, float z, float out[3]) {
    // There is no division by w here. The perspective test expects depth 1 on the far plane, where
    // clip z and w are both 100, so it relies on matrix_vector to divide.
    float v[4] = {x, y, z, 1};
    matrix_vector(v);
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

class MatrixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (Matrix* m : {&matrix_model, &matrix_view, &matrix_projection}) {
            matrix_select(m);
            matrix_identity();
        }
        // The depth is tested first because a pop on an empty stack logs an underflow.
        while (matrix_stack_depth() > 0)
            matrix_pop();
        matrix_select(&matrix_model);
    }
    // Pops overwrite the current matrix, which does no harm here since SetUp sets all three to
    // identity before the next test.
    void TearDown() override {
        while (matrix_stack_depth() > 0)
            matrix_pop();
    }
};

}  // namespace

TEST_F(MatrixTest, NinthPushOverflowsAndPopsRestoreInReverse) {
    LogCapture log;
    // Each saved matrix carries its own index as x translation, so a pop shows which slot it came
    // from. The stack holds eight, and the push with i = 8 is refused.
    for (int i = 0; i < 9; i++) {
        matrix_identity();
        matrix_translate(float(i), 0, 0);
        matrix_push();
    }
    EXPECT_EQ(matrix_stack_depth(), 8);
    EXPECT_EQ(log.count("Matrix stack overflow!"), 1);
    EXPECT_NE(log.text().find("FATAL"), std::string::npos);
    EXPECT_FLOAT_EQ(matrix_model.m[12], 8.0f);  // the refused push left current alone
    // The first pop must give 7, not 8, because the ninth matrix was never saved.
    for (int i = 7; i >= 0; i--) {
        matrix_pop();
        EXPECT_FLOAT_EQ(matrix_model.m[12], float(i)) << "pop restoring slot " << i;
    }
    EXPECT_EQ(log.count("underflow"), 0);
}

TEST_F(MatrixTest, PopOnEmptyStackUnderflowsAndKeepsCurrent) {
    LogCapture log;
    // A matrix other than identity, so that a pop which reset the current matrix would be noticed.
    matrix_translate(1, 2, 3);
    Matrix before = matrix_model;
    matrix_pop();
    EXPECT_EQ(log.count("Matrix stack underflow!"), 1);
    expect_matrix_near(matrix_model, before, "after underflow");
}

// The stack keeps values without noting which matrix they came from, so a push and its pop need
// the same selection to restore the right one.
TEST_F(MatrixTest, StackIsSharedBetweenMatrices) {
    matrix_translate(5, 0, 0);
    matrix_push();
    matrix_select(&matrix_view);
    matrix_pop();  // restores the model's saved value into the view
    EXPECT_FLOAT_EQ(matrix_view.m[12], 5.0f);
}

TEST_F(MatrixTest, MultiplyPutsArgumentOnTheLeft) {
    Matrix t = make_translation(1, 2, 3);
    Matrix s = make_scale(2);
    matrix_multiply(&t);
    expect_matrix_near(matrix_model, t, "identity multiplied by T");
    matrix_multiply(&s);  // S x T: the translation is scaled
    Matrix expected = {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1}};
    expect_matrix_near(matrix_model, expected, "T multiplied by S");

    // The right-multiplying operations act first on a vertex: T x S keeps the translation.
    matrix_identity();
    matrix_translate(1, 2, 3);
    // Point (1, 1, 1) is scaled to (2, 2, 2) first and then moved by (1, 2, 3), giving (3, 4, 5).
    matrix_scale(2);
    float p[3];
    transform(1, 1, 1, p);
    EXPECT_FLOAT_EQ(p[0], 3);
    EXPECT_FLOAT_EQ(p[1], 4);
    EXPECT_FLOAT_EQ(p[2], 5);
}

TEST_F(MatrixTest, RotateNormalisesAxisAndIgnoresZeroAxis) {
    matrix_translate(1, 2, 3);
    Matrix before = matrix_model;
    // An axis of length zero cannot be normalised, so the call must leave the matrix as it was.
    matrix_rotate(90, 0, 0, 0);
    expect_matrix_near(matrix_model, before, "zero axis");

    matrix_identity();
    matrix_rotate(90, 0, 1, 0);
    Matrix unit = matrix_model;
    matrix_identity();
    matrix_rotate(90, 0, 2, 0);
    expect_matrix_near(matrix_model, unit, "axis of length 2");

    // Right-handed: +x turns to -z about +y.
    float p[3];
    transform(1, 0, 0, p);
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[2], -1, 1e-6);
}

TEST_F(MatrixTest, PointToTurnsXAxisAlongDirection) {
    // The last direction is almost straight down, where a helper axis along y would be nearly
    // parallel to it.
    const float dirs[][3] = {{0, 0, 1}, {1, 1, 0}, {-2, 1, 3}, {0, -1, 0.001f}};
    for (auto& d : dirs) {
        matrix_identity();
        matrix_point_to(d[0], d[1], d[2]);
        float p[3];
        transform(1, 0, 0, p);
        // A pure rotation keeps the length of the unit x axis, so the result is compared with the
        // normalised direction.
        float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(p[i], d[i] / len, 1e-4) << "direction " << d[0] << "," << d[1] << "," << d[2];
    }
}

TEST_F(MatrixTest, OrthoAndPerspectiveMapToClipSpace) {
    matrix_ortho(0, 800, 0, 600, -1, 1);
    float p[3];
    transform(800, 600, 0, p);
    EXPECT_FLOAT_EQ(p[0], 1);
    EXPECT_FLOAT_EQ(p[1], 1);
    transform(0, 0, 0, p);
    EXPECT_FLOAT_EQ(p[0], -1);
    EXPECT_FLOAT_EQ(p[1], -1);

    matrix_identity();
    matrix_perspective(90, 2, 1, 100);
    transform(0, 0, -1, p);
    EXPECT_NEAR(p[2], -1, 1e-5);  // near plane
    transform(0, 0, -100, p);
    EXPECT_NEAR(p[2], 1, 1e-4);  // far plane
    transform(10, 5, -5, p);     // tan 45 = 1: the edges at x = 2 * 5, y = 5
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
}

TEST_F(MatrixTest, LookAtPutsCentreOnNegativeZ) {
    // The up vector has length 3 on purpose: the offsets of exactly 1 checked below would come out
    // wrong if its length leaked into the view.
    matrix_look_at(10, 20, 30, 10, 20, 25, 0, 3, 0);
    float p[3];
    transform(10, 20, 25, p);
    EXPECT_NEAR(p[0], 0, 1e-5);
    EXPECT_NEAR(p[1], 0, 1e-5);
    EXPECT_NEAR(p[2], -5, 1e-5);
    transform(11, 21, 30, p);  // right and up of the eye stay right and up
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
}

TEST_F(MatrixTest, FrustumBoxTest) {
    // Camera at (256, 40, 256) looking along +x.
    matrix_select(&matrix_projection);
    // The far plane lies at x = 256 + 192 = 448. At x = 300, 44 ahead, the half width is 44 x tan
    // 35 x 4/3, about 41.1, so z = 256 + 41 straddles the edge while z = 400 is well outside.
    matrix_perspective(70, 4.0f / 3.0f, 0.1f, 192);
    matrix_select(&matrix_view);
    matrix_look_at(256, 40, 256, 257, 40, 256, 0, 1, 0);
    matrix_select(&matrix_model);
    Matrix model_before = matrix_model;
    // Needs projection and view to be set already, and must leave the model matrix and the
    // selection untouched.
    frustum_extract();
    expect_matrix_near(matrix_model, model_before, "model after extraction");
    EXPECT_EQ(matrix_current, &matrix_model);

    const struct {
        const char* name;
        float x, y, z, s, h;
        int expected;
    } cases[] = {
        {"behind the camera", 200, 40, 256, 8, 8, FRUSTUM_OUTSIDE},
        {"beyond the far plane", 500, 40, 256, 8, 8, FRUSTUM_OUTSIDE},
        {"far to the side", 300, 40, 400, 8, 8, FRUSTUM_OUTSIDE},
        {"containing the camera", 256, 32, 256, 8, 16, FRUSTUM_CROSSING},
        {"across the right edge", 300, 40, 256 + 41, 8, 8, FRUSTUM_CROSSING},
        {"small and straight ahead", 300, 40, 256, 1, 1, FRUSTUM_INSIDE},
    };
    for (auto& c : cases)
        EXPECT_EQ(frustum_box_visible(c.x, c.y, c.z, c.s, c.h), c.expected) << c.name;
}
