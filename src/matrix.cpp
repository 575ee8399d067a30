/*
 * Transforms are built in three CPU matrices, and OpenGL sees them only when one of the upload
 * functions runs. Every operation works on the matrix that matrix_current points to, so callers
 * select first and then compose, and a single stack saves values for all three. The frustum planes
 * come from the combined product and must be extracted again after a matrix changes. Both fog
 * kinds load the view alone into OpenGL before giving planes or lights, and fog_end undoes
 * whichever kind was started.
 */
#include "matrix.h"

#include <cmath>
#include <cstring>

#include <GL/glew.h>

#include "camera_state.h"
#include "config.h"
#include "log.h"
#include "texture.h"

static constexpr float MATRIX_PI = 3.1415927f;

static const Matrix MATRIX_IDENTITY = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

Matrix matrix_model = MATRIX_IDENTITY;
Matrix matrix_view = MATRIX_IDENTITY;
Matrix matrix_projection = MATRIX_IDENTITY;
Matrix* matrix_current = &matrix_view;
// All zero until frustum_extract first runs; frustum_box_visible then finds no corner above 0 and
// answers FRUSTUM_OUTSIDE.
float frustum_planes[6][4];
float fog_color[4] = {0.5f, 0.9098f, 1.0f, 1.0f};
int fog_active = 0;

// Entries hold values only, not which matrix they came from: a pop writes into whatever matrix is
// selected at that moment.
static Matrix matrix_stack[MATRIX_STACK_DEPTH];
static int matrix_depth = 0;
// The kind fog_begin switched on, so that fog_end undoes that one even if the setting changed.
static bool fog_smooth_in_use = false;

// out = a x b (b acts first); out may not alias a or b.
static void matrix_product(const float a[16], const float b[16], float out[16]) {
    for (int col = 0; col < 4; col++) {
        for (int row = 0; row < 4; row++) {
            float sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    }
}

// current = current x x (x acts first).
static void matrix_right_multiply(const float x[16]) {
    // The product goes through a temporary because matrix_product still reads its inputs while it
    // writes.
    float out[16];
    matrix_product(matrix_current->m, x, out);
    memcpy(matrix_current->m, out, sizeof out);
}

void matrix_select(Matrix* matrix) {
    matrix_current = matrix;
}

void matrix_identity() {
    *matrix_current = MATRIX_IDENTITY;
}

void matrix_load(const Matrix* matrix) {
    *matrix_current = *matrix;
}

void matrix_multiply(const Matrix* m) {
    float out[16];
    matrix_product(m->m, matrix_current->m, out);
    memcpy(matrix_current->m, out, sizeof out);
}

void matrix_translate(float x, float y, float z) {
    float* c = matrix_current->m;
    // A translation differs from the identity only in its last column, so only column 3 changes.
    // The offset passes through the existing columns: after a scale by 2, translating by (1, 0, 0)
    // adds 2 to c[12].
    for (int row = 0; row < 4; row++)
        c[12 + row] += x * c[row] + y * c[4 + row] + z * c[8 + row];
}

void matrix_scale3(float x, float y, float z) {
    float* c = matrix_current->m;
    for (int row = 0; row < 4; row++) {
        c[row] *= x;
        c[4 + row] *= y;
        c[8 + row] *= z;
    }
}

void matrix_scale(float s) {
    matrix_scale3(s, s, s);
}

void matrix_rotate(float angle, float x, float y, float z) {
    float len = sqrtf(x * x + y * y + z * z);
    // A zero axis would divide by zero below and fill the matrix with NaN.
    if (len == 0.0f)
        return;
    if (len != 1.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    float a = angle / 180.0f * MATRIX_PI;
    float c = cosf(a), s = sinf(a), ic = 1.0f - c;
    // Axis-angle rotation, written column by column. For 90 degrees about z, c is about 0 and s is
    // 1, so the first column is about (0, 1, 0) and +x turns to +y.
    const float r[16] = {
        c + x * x * ic,
        x * y * ic + z * s,
        x * z * ic - y * s,
        0,
        x * y * ic - z * s,
        c + y * y * ic,
        y * z * ic + x * s,
        0,
        x * z * ic + y * s,
        y * z * ic - x * s,
        c + z * z * ic,
        0,
        0,
        0,
        0,
        1,
    };
    matrix_right_multiply(r);
}

// Yaw about y is multiplied in first and pitch about z second, so the pitch acts first on a
// vertex. For (0, 0, 1) the yaw is -90 degrees, which takes +x to +z; for (0, 1, 0) only the 90
// degree pitch remains. The vector is normalised because asinf accepts only -1..1.
void matrix_point_to(float x, float y, float z) {
    float len = sqrtf(x * x + y * y + z * z);
    if (len != 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    matrix_rotate(-atan2f(z, x) * 180.0f / MATRIX_PI, 0, 1, 0);
    if (y != 0.0f)
        matrix_rotate(asinf(y) * 180.0f / MATRIX_PI, 0, 0, 1);
}

// Multiplies into the current matrix, so load the identity first for a plain projection. Opposite
// limits must differ, or the divisions fail. With left 0 and right 800, x = 800 becomes 800 * 2 /
// 800 - 1 = 1.
void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane) {
    float tx = -(right + left) / (right - left);
    float ty = -(top + bottom) / (top - bottom);
    float tz = -(far_plane + near_plane) / (far_plane - near_plane);
    matrix_translate(tx, ty, tz);
    matrix_scale3(2.0f / (right - left), 2.0f / (top - bottom), -2.0f / (far_plane - near_plane));
}

// Right-multiplies by the sparse projection in place. With near 1 and far 3, t is -2 and u is -3:
// z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
void matrix_perspective(float fovy, float aspect, float near_plane, float far_plane) {
    float f = 1.0f / tanf(fovy * 0.5f / 180.0f * MATRIX_PI);
    float t = (far_plane + near_plane) / (near_plane - far_plane);
    float u = 2.0f * far_plane * near_plane / (near_plane - far_plane);
    float* c = matrix_current->m;
    for (int row = 0; row < 4; row++) {
        c[row] *= f / aspect;
        c[4 + row] *= f;
        // Column 3 needs the old column 2, which the next line overwrites.
        float col2 = c[8 + row];
        c[8 + row] = t * col2 - c[12 + row];
        c[12 + row] = u * col2;
    }
}

static void normalise3(double v[3]) {
    double len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len == 0.0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] /= len;
}

static void cross3(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Builds side, up and backward axes, so the camera looks along -z. The up vector must not be
// parallel to the viewing direction, or the side and up axes become zero.
void matrix_look_at(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                    double centre_z, double up_x, double up_y, double up_z) {
    double f[3] = {centre_x - eye_x, centre_y - eye_y, centre_z - eye_z};
    double up[3] = {up_x, up_y, up_z};
    normalise3(f);
    normalise3(up);
    double s[3], u[3];
    cross3(f, up, s);
    normalise3(s);
    cross3(s, f, u);
    float l[16] = {0};
    // The axes go into rows, not columns: that is the inverse of the camera's rotation.
    for (int i = 0; i < 3; i++) {
        l[i * 4 + 0] = static_cast<float>(s[i]);
        l[i * 4 + 1] = static_cast<float>(u[i]);
        l[i * 4 + 2] = static_cast<float>(-f[i]);
    }
    l[15] = 1;
    matrix_right_multiply(l);
    // Multiplied in last so that it acts first: the eye moves to the origin before the rotation.
    matrix_translate(static_cast<float>(-eye_x), static_cast<float>(-eye_y), static_cast<float>(-eye_z));
}

void matrix_vector(float v[4]) {
    const float* c = matrix_current->m;
    float out[4];
    for (int row = 0; row < 4; row++)
        out[row] = c[row] * v[0] + c[4 + row] * v[1] + c[8 + row] * v[2] + c[12 + row] * v[3];
    // A w of 0 would make these infinite or NaN, so points must not lie in the camera's plane
    // under a perspective matrix.
    v[0] = out[0] / out[3];
    v[1] = out[1] / out[3];
    v[2] = out[2] / out[3];
    v[3] = out[3];
}

void matrix_push() {
    if (matrix_depth > MATRIX_STACK_DEPTH - 1) {
        LOG_FATAL("Matrix stack overflow!");
        return;
    }
    matrix_stack[matrix_depth++] = *matrix_current;
}

void matrix_pop() {
    if (matrix_depth < 1) {
        LOG_FATAL("Matrix stack underflow!");
        return;
    }
    *matrix_current = matrix_stack[--matrix_depth];
}

int matrix_stack_depth() {
    return matrix_depth;
}

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrix_view.m);
    glMultMatrixf(matrix_model.m);
}

void matrix_upload_p() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(matrix_projection.m);
}

// The camera's view matrix is overwritten, not saved, so it has to be built again before the next
// world drawing.
void matrix_begin_overlay() {
    matrix_upload_p();
    matrix_select(&matrix_view);
    matrix_identity();
    matrix_select(&matrix_model);
    matrix_identity();
    matrix_upload();
}

void frustum_extract() {
    // The current matrix serves as scratch space, which takes one free stack entry.
    matrix_push();
    matrix_load(&matrix_model);
    matrix_multiply(&matrix_view);
    matrix_multiply(&matrix_projection);
    float clip[16];
    memcpy(clip, matrix_current->m, sizeof clip);
    matrix_pop();

    // A visible point has -w < x, y, z < w in clip space. Each plane is therefore row 3 plus or
    // minus one other row: w - x > 0 is the right plane, w + x > 0 the left.
    for (int p = 0; p < 6; p++) {
        int axis = p / 2;  // right/left use row 0, bottom/top row 1, far/near row 2
        float sign = (p == FRUSTUM_LEFT || p == FRUSTUM_BOTTOM || p == FRUSTUM_NEAR) ? 1.0f : -1.0f;
        float* plane = frustum_planes[p];
        for (int k = 0; k < 4; k++)
            plane[k] = clip[k * 4 + 3] + sign * clip[k * 4 + axis];
        float len = sqrtf(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        for (int k = 0; k < 4; k++)
            plane[k] /= len;
    }
}

// A box is rejected only when all eight corners lie outside one plane. A box near a frustum edge
// may be out of sight and still count as crossing, so the test errs towards drawing.
int frustum_box_visible(float x, float y, float z, float s, float h) {
    const float xs[2] = {x - s, x + s};
    const float ys[2] = {y - s, y + h};
    const float zs[2] = {z - s, z + s};
    bool all_inside = true;
    for (const float* plane : frustum_planes) {
        int inside = 0;
        for (int corner = 0; corner < 8; corner++) {
            // The corner's bits pick the sides: corner 5 (binary 101) is x + s, y - s, z + s.
            float d = plane[0] * xs[corner & 1] + plane[1] * ys[(corner >> 1) & 1] +
                      plane[2] * zs[corner >> 2] + plane[3];
            if (d > 0)
                inside++;
        }
        if (inside == 0)
            return FRUSTUM_OUTSIDE;
        if (inside < 8)
            all_inside = false;
    }
    return all_inside ? FRUSTUM_INSIDE : FRUSTUM_CROSSING;
}

// GL model-view = view only, so planes and lights given now act in world coordinates.
static void upload_view_only() {
    // The CPU model matrix comes back at the end but OpenGL keeps the view alone, so call
    // matrix_upload before drawing with a model matrix.
    Matrix* selected = matrix_current;
    matrix_select(&matrix_model);
    matrix_push();
    matrix_identity();
    matrix_upload();
    matrix_pop();
    matrix_select(selected);
}

static void fog_begin_texture(float d) {
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    const float env[4] = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
    // GL_BLEND mixes by the texel: 0 keeps the fragment's colour, 1 gives the fog colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, texture_gradient.texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    upload_view_only();
    // OpenGL converts eye planes with the model-view in force now, hence the view-only upload. The
    // coordinate is 0.5 at the camera and 1 at distance d: with d = 128 and camera_x = 100, x =
    // 228 gives 1.
    const float t_plane[4] = {0.5f / d, 0, 0, 0.5f - 0.5f * camera_x / d};
    const float s_plane[4] = {0, 0, 0.5f / d, 0.5f - 0.5f * camera_z / d};
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
    glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_S);
    glActiveTexture(GL_TEXTURE0);
}

static void fog_begin_smooth(float d) {
    upload_view_only();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    const float ambient[4] = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // The spotlight hangs 4 d above y = 0 and points down. Its cut-off of about 14.6 degrees
    // covers a radius of about 1.04 d there; outside the cone only the fog-coloured ambient
    // remains.
    const float position[4] = {camera_x, 64.0f * d * 0.0625f, camera_z, 1.0f};
    const float direction[3] = {0, -1, 0};
    const float diffuse[4] = {1, 1, 1, 1};
    const float light_ambient[4] = {-fog_color[0], -fog_color[1], -fog_color[2], 1.0f};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, tanf(16.0f / 64.0f) / 3.1415f * 180.0f);
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
    glNormal3f(0, 1, 0);
}

void fog_begin() {
    float d = settings.view_distance;
    fog_smooth_in_use = settings.smooth_fog != 0;
    if (fog_smooth_in_use)
        fog_begin_smooth(d);
    else
        fog_begin_texture(d);
    fog_active = 1;
}

void fog_end() {
    if (!fog_active)
        return;
    if (fog_smooth_in_use) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // OpenGL's default scene ambient.
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    } else {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_S);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    }
    fog_active = 0;
}
