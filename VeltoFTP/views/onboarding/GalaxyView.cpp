/*
 * Draws a slowly turning spiral galaxy behind the welcome screen, with one triangle and a fragment
 * shader. GalaxyView tests once whether OpenGL works, then holds a GalaxyRenderer or stays a plain
 * dark area. In the renderer, initializeGL starts the repaint timer and builds the program, the
 * uniform buffer and the vertex array. Each paintGL then uploads the time and size and draws, or
 * returns at once if the build did not finish.
 */
#include "views/onboarding/GalaxyView.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QVBoxLayout>

namespace velto {

namespace {
// A software renderer (as under a virtual display) draws far fewer frames, so
// that the welcome screen does not keep a core busy: nearly all its time goes
// into the fragment shader, and at 15 frames a second a full-screen backdrop
// still took two thirds of a core; the slow drift reads as well at 8.
constexpr int hardwareInterval = 16;
constexpr int softwareInterval = 125;
}  // namespace

GalaxyShaders GalaxyShaders::builtIn() {
  GalaxyShaders shaders;
  // Ids 0, 1 and 2 become the corners (0,0), (2,0) and (0,2), thus the positions (-1,-1), (3,-1)
  // and (-1,3): a single triangle that covers the viewport and needs no vertex buffer.
  shaders.vertex = R"(#version 330 core
// galaxyVertex
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
  // The block must keep the field order and types of GalaxyUniforms, which is uploaded as raw
  // bytes. std140 puts the vec2 at offset 8, just after the two floats.
  shaders.fragment = R"(#version 330 core
// galaxyFragment
layout(std140) uniform GalaxyUniforms {
  float time;
  float pad;
  vec2 resolution;
};
out vec4 colour;

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float stars(vec2 uv, float scale, float t) {
  vec2 cell = floor(uv * scale);
  vec2 local = fract(uv * scale) - 0.5;
  float h = hash(cell);
  float size = step(0.965, h) * (0.04 + 0.05 * fract(h * 17.0));
  float twinkle = 0.6 + 0.4 * sin(t * (1.0 + 3.0 * fract(h * 29.0)) + h * 40.0);
  return smoothstep(size, 0.0, length(local)) * twinkle;
}

void main() {
  vec2 uv = (gl_FragCoord.xy - 0.5 * resolution) / max(resolution.y, 1.0);
  float t = time * 0.05;
  float r = length(uv);
  float a = atan(uv.y, uv.x);
  // Two slowly turning spiral arms over a deep blue field.
  float arms = 0.5 + 0.5 * cos(2.0 * a - 6.0 * log(r + 0.08) + t * 6.0);
  float core = exp(-r * 5.0);
  float glow = arms * exp(-r * 2.2) * 0.55 + core * 0.9;
  vec3 base = mix(vec3(0.02, 0.02, 0.07), vec3(0.08, 0.04, 0.18), smoothstep(1.2, 0.0, r));
  vec3 nebula = mix(vec3(0.35, 0.25, 0.85), vec3(0.95, 0.6, 0.9), arms) * glow;
  vec3 c = base + nebula;
  c += vec3(stars(uv + t * 0.02, 60.0, time) + 0.6 * stars(uv * 1.7 - t * 0.01, 90.0, time * 1.3));
  colour = vec4(c, 1.0);
}
)";
  return shaders;
}

GalaxyRenderer::GalaxyRenderer(GalaxyShaders shaders, QWidget* parent)
    : QOpenGLWidget(parent), shaders_(std::move(shaders)) {
  // The format counts only if it is set before the widget's context is created, so it is chosen
  // here and not in initializeGL.
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  setFormat(format);
  start_.start();
  frames_.setInterval(hardwareInterval);
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

GalaxyRenderer::~GalaxyRenderer() {
  // Without a context there are no OpenGL objects to release. Otherwise it must be current while
  // they go, so the pointers are reset here and not left to the member destructors.
  if (!context()) return;
  makeCurrent();
  if (uniformBuffer_) glDeleteBuffers(1, &uniformBuffer_);
  vertexArray_.reset();
  pipeline_.reset();
  doneCurrent();
}

void GalaxyRenderer::initializeGL() {
  initializeOpenGLFunctions();
  const QByteArray renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  software_ = renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("Software");
  frames_.setInterval(software_ ? softwareInterval : hardwareInterval);
  frames_.start();

  // The program stays local until the last step: a non-null pipeline_ thus means that the buffer
  // and the vertex array were set up too, which paintGL relies on.
  auto program = std::make_unique<QOpenGLShaderProgram>();
  // A shader that does not build leaves the backdrop empty; nothing is shown to the user.
  if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, shaders_.vertex) ||
      !program->addShaderFromSourceCode(QOpenGLShader::Fragment, shaders_.fragment) || !program->link())
    return;
  const GLuint block = glGetUniformBlockIndex(program->programId(), "GalaxyUniforms");
  if (block == GL_INVALID_INDEX) return;
  glUniformBlockBinding(program->programId(), block, 0);
  glGenBuffers(1, &uniformBuffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(GalaxyUniforms), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  // A core profile needs a bound vertex array to draw, even when the shader reads no attribute.
  vertexArray_ = std::make_unique<QOpenGLVertexArrayObject>();
  vertexArray_->create();
  pipeline_ = std::move(program);
}

void GalaxyRenderer::paintGL() {
  if (!pipeline_) return;
  // gl_FragCoord counts device pixels, so a widget 800 wide at ratio 2 must report 1600, or the
  // galaxy would sit off centre.
  const qreal ratio = devicePixelRatioF();
  uniforms_.time = static_cast<float>(start_.nsecsElapsed() / 1e9);
  uniforms_.resolution[0] = static_cast<float>(width() * ratio);
  uniforms_.resolution[1] = static_cast<float>(height() * ratio);
  glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(GalaxyUniforms), &uniforms_);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniformBuffer_);
  pipeline_->bind();
  QOpenGLVertexArrayObject::Binder bound(vertexArray_.get());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  pipeline_->release();
  ++framesDrawn_;
}

bool GalaxyView::openGLAvailable() {
  // Tried on the first call only; the answer holds for the rest of the process. The test goes as
  // far as makeCurrent, since a context that was created may still fail to become current.
  static const bool available = [] {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.create();
    return surface.isValid() && context.makeCurrent(&surface);
  }();
  return available;
}

GalaxyView::GalaxyView(QWidget* parent, GalaxyShaders shaders) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (openGLAvailable()) {
    renderer_ = new GalaxyRenderer(std::move(shaders), this);
    layout->addWidget(renderer_);
  }
}

void GalaxyView::paintEvent(QPaintEvent*) {
  // Under the renderer, or alone without OpenGL: the night the stars would be drawn on.
  QPainter(this).fillRect(rect(), QColor(5, 5, 18));
}

}  // namespace velto
