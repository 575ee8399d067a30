#include "model.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "aabb.h"
#include "camera.h"
#include "config.h"
#include "file.h"
#include "game.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "texture.h"

float kv6_normals[256][3];
int model_shader = -1;

KV6Model model_player_dead;
KV6Model model_player_head;
KV6Model model_player_torso;
KV6Model model_player_torso_crouch;
KV6Model model_player_arms;
KV6Model model_player_leg;
KV6Model model_player_leg_crouch;
KV6Model model_intel;
KV6Model model_tent;
KV6Model model_semi;
KV6Model model_smg;
KV6Model model_shotgun;
KV6Model model_spade;
KV6Model model_block;
KV6Model model_grenade;
KV6Model model_semi_tracer;
KV6Model model_smg_tracer;
KV6Model model_shotgun_tracer;
KV6Model model_semi_casing;
KV6Model model_smg_casing;
KV6Model model_shotgun_casing;

const KV6ModelFile kv6_model_files[KV6_MODEL_COUNT] = {
    {&model_player_dead, "kv6/playerdead.kv6", 0.1f},
    {&model_player_head, "kv6/playerhead.kv6", 0.1f},
    {&model_player_torso, "kv6/playertorso.kv6", 0.1f},
    {&model_player_torso_crouch, "kv6/playertorsoc.kv6", 0.1f},
    {&model_player_arms, "kv6/playerarms.kv6", 0.1f},
    {&model_player_leg, "kv6/playerleg.kv6", 0.1f},
    {&model_player_leg_crouch, "kv6/playerlegc.kv6", 0.1f},
    {&model_intel, "kv6/intel.kv6", 0.2f},
    {&model_tent, "kv6/cp.kv6", 0.278f},
    {&model_semi, "kv6/semi.kv6", 0.05f},
    {&model_smg, "kv6/smg.kv6", 0.05f},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f},
    {&model_spade, "kv6/spade.kv6", 0.05f},
    {&model_block, "kv6/block.kv6", 0.05f},
    {&model_grenade, "kv6/grenade.kv6", 0.05f},
    {&model_semi_tracer, "kv6/semitracer.kv6", 0.05f},
    {&model_smg_tracer, "kv6/smgtracer.kv6", 0.05f},
    {&model_shotgun_tracer, "kv6/shotguntracer.kv6", 0.05f},
    {&model_semi_casing, "kv6/semicasing.kv6", 0.0125f},
    {&model_smg_casing, "kv6/smgcasing.kv6", 0.0125f},
    {&model_shotgun_casing, "kv6/shotguncasing.kv6", 0.0125f},
};

static const char* const MODEL_VERTEX_SHADER =
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main(void) {\n"
    "\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n"
    "\tfloat dist = length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n"
    "\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n"
    "\tvec3 L = normalize(vec3(0,-1,1));\n"
    "\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n"
    "\tgl_FrontColor = mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n"
    "\tgl_PointSize = size/gl_Position.w;\n"
    "}\n";
static const char* const MODEL_FRAGMENT_SHADER =
    "void main(void) {\n"
    "\tgl_FragColor = gl_Color;\n"
    "}\n";

// Cube faces in drawing order with their visible-face bit and brightness.
struct CubeFaceShade {
    uint8_t bit;
    int face;
    float shade;
};
static const CubeFaceShade CUBE_FACES[6] = {
    {KV6_FACE_UP, FACE_TOP, 1.0f},       {KV6_FACE_DOWN, FACE_BOTTOM, 0.6f},
    {KV6_FACE_MINUS_Y, FACE_BACK, 0.95f}, {KV6_FACE_PLUS_Y, FACE_FRONT, 0.9f},
    {KV6_FACE_MINUS_X, FACE_LEFT, 0.85f}, {KV6_FACE_PLUS_X, FACE_RIGHT, 0.8f},
};

// ---- parsing ----

void kv6_normals_init() {
    const double phi = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i + 1.0) / 255.0 - 1.0;
        double r = std::sqrt(1.0 - z * z);
        double v[3] = {r * std::cos(i * phi), r * std::sin(i * phi), z};
        for (int k = 0; k < 3; k++)
            kv6_normals[i][k] = static_cast<float>(std::round(v[k] * 100000.0) / 100000.0);
    }
    kv6_normals[255][0] = 0.0f;
    kv6_normals[255][1] = 0.0f;
    kv6_normals[255][2] = 1.0f;
}

void kv6_clear(KV6Model* model) {
    model->xsiz = model->ysiz = model->zsiz = 0;
    model->xpiv = model->ypiv = model->zpiv = 0;
    model->voxels.clear();
    model->voxels.shrink_to_fit();
    model->voxel_count = 0;
}

static int kv6_reject(KV6Model* model, const char* why) {
    LOG_WARN("KV6 model rejected: %s", why);
    kv6_clear(model);
    return 0;
}

int kv6_load(KV6Model* model, const uint8_t* bytes, size_t size) {
    kv6_clear(model);
    if (size < KV6_HEADER_SIZE || memcmp(bytes, "Kvxl", 4) != 0)
        return kv6_reject(model, "not a KV6 file");
    uint32_t xsiz = buf_read_u32(bytes, 4), ysiz = buf_read_u32(bytes, 8), zsiz = buf_read_u32(bytes, 12);
    if (xsiz > KV6_MAX_SIZE || ysiz > KV6_MAX_SIZE || zsiz > KV6_MAX_SIZE)
        return kv6_reject(model, "box larger than 65535");
    uint64_t numvoxs = buf_read_u32(bytes, 28);
    // 64-bit arithmetic: with sizes below 2^16 none of these can overflow.
    uint64_t voxel_offset = KV6_HEADER_SIZE;
    uint64_t xlen_offset = voxel_offset + 8 * numvoxs;
    uint64_t column_offset = xlen_offset + 4 * static_cast<uint64_t>(xsiz);
    uint64_t end = column_offset + 2 * static_cast<uint64_t>(xsiz) * ysiz;
    if (end > size)
        return kv6_reject(model, "file shorter than its tables");

    // The column counts must not announce more voxels than the list holds.
    uint64_t total = 0;
    for (uint64_t c = 0; c < static_cast<uint64_t>(xsiz) * ysiz; c++)
        total += buf_read_u16(bytes, column_offset + 2 * c);
    if (total > numvoxs)
        return kv6_reject(model, "column counts exceed the voxel list");

    std::vector<KV6Voxel> voxels;
    voxels.reserve(total);
    uint64_t next = 0;
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++) {
            uint32_t count = buf_read_u16(bytes, column_offset + 2 * (static_cast<uint64_t>(x) * ysiz + y));
            for (uint32_t i = 0; i < count; i++, next++) {
                size_t at = voxel_offset + 8 * next;
                uint32_t color = buf_read_u32(bytes, at);
                uint32_t z = buf_read_u16(bytes, at + 4);
                if (z >= zsiz)
                    return kv6_reject(model, "voxel outside the box");
                KV6Voxel v;
                v.x = static_cast<uint16_t>(x);
                v.y = static_cast<uint16_t>(y);
                v.z = static_cast<uint16_t>(zsiz - z - 1);
                v.visfaces = buf_read_u8(bytes, at + 6);
                v.color = (color & 0xFFFFFF) | (static_cast<uint32_t>(buf_read_u8(bytes, at + 7)) << 24);
                voxels.push_back(v);
            }
        }
    }
    model->xsiz = static_cast<uint16_t>(xsiz);
    model->ysiz = static_cast<uint16_t>(ysiz);
    model->zsiz = static_cast<uint16_t>(zsiz);
    model->xpiv = buf_read_f32(bytes, 16);
    model->ypiv = buf_read_f32(bytes, 20);
    model->zpiv = static_cast<float>(zsiz) - buf_read_f32(bytes, 24);
    model->voxels = std::move(voxels);
    model->voxel_count = static_cast<int>(model->voxels.size());
    return 1;
}

void kv6_init() {
    kv6_normals_init();
    for (const KV6ModelFile& entry : kv6_model_files) {
        KV6Model* model = entry.model;
        size_t size = 0;
        uint8_t* data = file_load(entry.path, &size);
        kv6_clear(model);
        if (size >= 4 && memcmp(data, "Kvxl", 4) == 0)
            kv6_load(model, data, size);
        free(data);
        model->scale = entry.scale;
        model->uploaded = 0;
        model->colorize = 0;
    }
    model_block.colorize = 1;
}

// ---- geometry ----

void kv6_voxel_normal(const KV6Voxel& v, int8_t out[3]) {
    const float* n = kv6_normals[v.color >> 24];
    const float world[3] = {n[0], -n[2], n[1]};
    for (int k = 0; k < 3; k++) {
        int value = static_cast<int>(world[k] * 128.0f);
        out[k] = static_cast<int8_t>(value > 127 ? 127 : (value < -128 ? -128 : value));
    }
}

static uint32_t pack_color(int r, int g, int b, int a) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(a) << 24);
}

static void build_cubes(KV6Model* model) {
    Tesselator main_t, team_t;
    tesselator_create(&main_t, VERTEX_FLOAT, 1);
    tesselator_create(&team_t, VERTEX_FLOAT, 1);
    geometry_buffer_create(&model->main_buffer, 1, 1);
    geometry_buffer_create(&model->team_buffer, 1, 1);
    const float s = model->scale;
    for (const KV6Voxel& v : model->voxels) {
        bool team = kv6_is_team_voxel(v);
        int r = 255, g = 255, b = 255;
        if (!team && !model->colorize) {
            r = (v.color >> 16) & 0xFF;
            g = (v.color >> 8) & 0xFF;
            b = (v.color >> 0) & 0xFF;
        }
        Tesselator* t = team ? &team_t : &main_t;
        int8_t n[3];
        kv6_voxel_normal(v, n);
        tesselator_set_normal(t, n[0], n[1], n[2]);
        float px = s * (v.x - model->xpiv), py = s * (v.z - model->zpiv), pz = s * (v.y - model->ypiv);
        for (const CubeFaceShade& face : CUBE_FACES) {
            if (!(v.visfaces & face.bit))
                continue;
            tesselator_set_color(t, pack_color(static_cast<int>(r * face.shade), static_cast<int>(g * face.shade),
                                               static_cast<int>(b * face.shade), 0));
            tesselator_addf_cube_face(t, face.face, px, py, pz, s);
        }
    }
    tesselator_upload(&main_t, &model->main_buffer);
    tesselator_upload(&team_t, &model->team_buffer);
    tesselator_free(&main_t);
    tesselator_free(&team_t);
    model->uploaded = 1;
}

// Point geometry of one class of voxels (team or ordinary) uploaded into `buffer`.
static void build_points_of(KV6Model* model, GeometryBuffer* buffer, bool team, bool with_colors) {
    std::vector<float> positions;
    std::vector<uint8_t> colors;
    std::vector<int8_t> normals;
    const float s = model->scale;
    for (const KV6Voxel& v : model->voxels) {
        if (kv6_is_team_voxel(v) != team)
            continue;
        positions.push_back(s * (v.x - model->xpiv + 0.5f));
        positions.push_back(s * (v.z - model->zpiv + 0.5f));
        positions.push_back(s * (v.y - model->ypiv + 0.5f));
        int8_t n[3];
        kv6_voxel_normal(v, n);
        normals.insert(normals.end(), n, n + 3);
        if (with_colors) {
            colors.push_back((v.color >> 16) & 0xFF);
            colors.push_back((v.color >> 8) & 0xFF);
            colors.push_back((v.color >> 0) & 0xFF);
            colors.push_back(255);
        }
    }
    geometry_buffer_create(buffer, with_colors ? 1 : 0, 1);
    geometry_buffer_upload(buffer, static_cast<unsigned>(positions.size() / 3), GEOMETRY_FLOAT_POINTS,
                           with_colors ? colors.data() : nullptr, positions.data(), normals.data());
}

static void build_points(KV6Model* model) {
    build_points_of(model, &model->main_buffer, false, !model->colorize);
    build_points_of(model, &model->team_buffer, true, false);
    model->uploaded = 1;
    if (gl_buffers_available && model_shader == -1)
        model_shader = static_cast<int>(shader_program_create(MODEL_VERTEX_SHADER, MODEL_FRAGMENT_SHADER));
}

// ---- drawing ----

// A team's colour in 0..255 per channel, black for anything but team 0 and 1.
static void team_color(int team, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    if (team == 0 || team == 1) {
        const TeamInfo& t = team == 0 ? team_1 : team_2;
        out[0] = t.red;
        out[1] = t.green;
        out[2] = t.blue;
    }
}

static void render_cubes(KV6Model* model, int team) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);

    // Fragment = environment constant x lit vertex colour; the dummy texel is never read.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture_dummy.texture_id);

    if (model->colorize) {
        glEnable(GL_TEXTURE_2D);
        const float env[4] = {model->red, model->green, model->blue, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        geometry_buffer_draw(&model->main_buffer, GEOMETRY_FLOAT_QUADS);
    } else {
        geometry_buffer_draw(&model->main_buffer, GEOMETRY_FLOAT_QUADS);
        glEnable(GL_TEXTURE_2D);
    }

    float tc[3];
    team_color(team, tc);
    const float env[4] = {tc[0] * 0.75f / 255.0f, tc[1] * 0.75f / 255.0f, tc[2] * 0.75f / 255.0f, 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
    geometry_buffer_draw(&model->team_buffer, GEOMETRY_FLOAT_QUADS);

    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

static float column_length(const Matrix& m, int column) {
    const float* c = &m.m[column * 4];
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

static void point_program_begin(float size) {
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    GLuint program = static_cast<GLuint>(model_shader);
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "dist_factor"), fog_active ? 1.0f / settings.view_distance : 0.0f);
    glUniform1f(glGetUniformLocation(program, "size"), size);
    glUniform3f(glGetUniformLocation(program, "fog"), fog_color[0], fog_color[1], fog_color[2]);
    glUniform3f(glGetUniformLocation(program, "camera"), camera_x, camera_y, camera_z);
    glUniformMatrix4fv(glGetUniformLocation(program, "model"), 1, GL_FALSE, matrix_model.m);
}

static void point_fixed_begin(float size) {
    if (GLEW_VERSION_1_4 || GLEW_ARB_point_parameters) {
        const float attenuation[3] = {0.0f, 0.0f, 1.0f};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    }
    glPointSize(size);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);
}

static void render_points(KV6Model* model, int team) {
    float fov = camera_field_of_view();
    float focal = settings.window_height / (2.0f * std::tan(fov * 1.570796f / 180.0f));
    float columns = column_length(matrix_model, 0) + column_length(matrix_model, 1) + column_length(matrix_model, 2);
    float size = focal * 1.414f * model->scale * columns / 3.0f;
    bool shaders = gl_buffers_available != 0;
    if (shaders)
        point_program_begin(size);
    else
        point_fixed_begin(size);
    if (settings.multisamples > 0)
        glDisable(GL_MULTISAMPLE);

    if (model->colorize)
        glColor3f(model->red, model->green, model->blue);
    geometry_buffer_draw(&model->main_buffer, GEOMETRY_FLOAT_POINTS);
    float tc[3];
    team_color(team, tc);
    glColor3ub(static_cast<GLubyte>(tc[0] * 0.75f), static_cast<GLubyte>(tc[1] * 0.75f),
               static_cast<GLubyte>(tc[2] * 0.75f));
    geometry_buffer_draw(&model->team_buffer, GEOMETRY_FLOAT_POINTS);

    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
    if (shaders) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
    }
}

void kv6_render(KV6Model* model, int team) {
    if (!model)
        return;
    if (settings.voxlap_models) {
        if (!model->uploaded)
            build_points(model);
        render_points(model, team);
    } else {
        if (!model->uploaded) {
            build_cubes(model);
            return;  // first seen one frame later
        }
        render_cubes(model, team);
    }
}

void kv6_free_all() {
    for (const KV6ModelFile& entry : kv6_model_files) {
        KV6Model* model = entry.model;
        if (!model->uploaded)
            continue;
        geometry_buffer_free(&model->main_buffer);
        geometry_buffer_free(&model->team_buffer);
        model->uploaded = 0;
    }
}

void kv6_light_at(int x, int y, int z) {
    float s = 0.5f;
    if (x >= 0 && y >= 0 && z >= 0)
        s = 0.5f * map_sun_exposure(x, y, z);
    const float light[4] = {s, s, s, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

float kv6_ray_distance(const KV6Model* model, const Ray* ray) {
    AABB box = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 8; i++) {
        float v[4] = {
            model->scale * ((i & 1 ? model->xsiz : 0) - model->xpiv),
            model->scale * ((i & 2 ? model->zsiz : 0) - model->zpiv),
            model->scale * ((i & 4 ? model->ysiz : 0) - model->ypiv),
            1.0f,
        };
        matrix_vector(v);
        box.min_x = std::fmin(box.min_x, v[0]);
        box.min_y = std::fmin(box.min_y, v[1]);
        box.min_z = std::fmin(box.min_z, v[2]);
        box.max_x = std::fmax(box.max_x, v[0]);
        box.max_y = std::fmax(box.max_y, v[1]);
        box.max_z = std::fmax(box.max_z, v[2]);
    }
    return aabb_intersection_ray(&box, ray);
}
