#pragma once
// The renderer's three matrices kept on the CPU, one shared stack, the view frustum and the
// distance fog. Main thread only: the uploads and the fog call OpenGL.

// Column-major: the element in row r and column c is at index c * 4 + r.
struct Matrix {
    float m[16];
};

constexpr int MATRIX_STACK_DEPTH = 8;

// Frustum plane order.
enum : int {
    FRUSTUM_RIGHT = 0,
    FRUSTUM_LEFT = 1,
    FRUSTUM_BOTTOM = 2,
    FRUSTUM_TOP = 3,
    FRUSTUM_FAR = 4,
    FRUSTUM_NEAR = 5,
};

// Results of frustum_box_visible.
enum : int {
    FRUSTUM_OUTSIDE = 0,
    FRUSTUM_CROSSING = 1,
    FRUSTUM_INSIDE = 2,
};

extern Matrix matrix_model;
extern Matrix matrix_view;
extern Matrix matrix_projection;
// The matrix the operations below change; starts as &matrix_view.
extern Matrix* matrix_current;
// Six planes (a, b, c, d); a point p is inside a plane when a p.x + b p.y + c p.z + d > 0.
extern float frustum_planes[6][4];
// Fog and world clear colour, r g b a.
extern float fog_color[4];
// 1 between fog_begin and fog_end.
extern int fog_active;

void matrix_select(Matrix* matrix);
void matrix_identity();
void matrix_load(const Matrix* matrix);
// current = m x current (the only left multiplication).
void matrix_multiply(const Matrix* m);
// The following right-multiply: current = current x X, so X acts first on a vertex.
void matrix_translate(float x, float y, float z);
// Degrees about the axis; a zero axis leaves the matrix unchanged, others are normalised.
void matrix_rotate(float angle, float x, float y, float z);
void matrix_scale3(float x, float y, float z);
void matrix_scale(float s);
// Turns the +x axis along (x, y, z).
void matrix_point_to(float x, float y, float z);
void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane);
void matrix_perspective(float fovy, float aspect, float near_plane, float far_plane);
void matrix_look_at(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                    double centre_z, double up_x, double up_y, double up_z);
// v = current x v, then x, y, z divided by w (w keeps the undivided value).
void matrix_vector(float v[4]);
// Saves current; the ninth push logs "Matrix stack overflow!" and does nothing.
void matrix_push();
// Restores current; on an empty stack logs "Matrix stack underflow!" and does nothing.
void matrix_pop();
// Number of saved matrices.
int matrix_stack_depth();
// GL model-view = matrix_view x matrix_model.
void matrix_upload();
// GL projection = matrix_projection.
void matrix_upload_p();
// Uploads the projection, then sets the view and model matrices to the identity and uploads
// them, leaving the model matrix current: the start of a pass drawn without the camera (the 2D
// pass, the HUD's overlay models).
void matrix_begin_overlay();

// Recomputes frustum_planes from projection x view x model; current is left unchanged.
void frustum_extract();
// Box [x - s, x + s] x [y - s, y + h] x [z - s, z + s]: FRUSTUM_OUTSIDE, FRUSTUM_CROSSING or
// FRUSTUM_INSIDE.
int frustum_box_visible(float x, float y, float z, float s, float h);

// Distance fog around the camera (camera_x, camera_z) reaching full at view_distance: the
// fog-gradient texture on unit 1, or fixed-function lighting when smooth_fog is set.
void fog_begin();
// Undoes the fog kind fog_begin switched on; does nothing when fog is off.
void fog_end();
