#pragma once
#include <QElapsedTimer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWidget>
#include <memory>

class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

namespace velto {

// The shader sources of the backdrop.
struct GalaxyShaders {
  QString vertex;    // "galaxyVertex": one triangle over the viewport from vertex ids 0-2
  QString fragment;  // "galaxyFragment": the colour of each pixel from the uniform block
  static GalaxyShaders builtIn();
};

// The 16-byte uniform block the fragment shader reads.
struct GalaxyUniforms {
  float time = 0;  // seconds since the backdrop was made
  float pad = 0;
  float resolution[2] = {0, 0};  // the drawable in device pixels
};
static_assert(sizeof(GalaxyUniforms) == 16);

// Draws the backdrop where OpenGL is available; elsewhere, or when the
// shaders do not build, it draws nothing and says nothing.
class GalaxyRenderer : public QOpenGLWidget, protected QOpenGLExtraFunctions {
  Q_OBJECT
 public:
  explicit GalaxyRenderer(GalaxyShaders shaders, QWidget* parent = nullptr);
  ~GalaxyRenderer() override;

  bool hasPipeline() const { return pipeline_ != nullptr; }
  bool isSoftware() const { return software_; }
  int frameInterval() const { return frames_.interval(); }
  int framesDrawn() const { return framesDrawn_; }
  const GalaxyUniforms& lastUniforms() const { return uniforms_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  GalaxyShaders shaders_;
  std::unique_ptr<QOpenGLShaderProgram> pipeline_;
  std::unique_ptr<QOpenGLVertexArrayObject> vertexArray_;
  GLuint uniformBuffer_ = 0;
  QElapsedTimer start_;
  QTimer frames_;
  bool software_ = false;
  int framesDrawn_ = 0;
  GalaxyUniforms uniforms_;
};

// The onboarding backdrop: the renderer when this display offers OpenGL,
// else an empty dark area.
class GalaxyView : public QWidget {
  Q_OBJECT
 public:
  explicit GalaxyView(QWidget* parent = nullptr, GalaxyShaders shaders = GalaxyShaders::builtIn());
  // Null without OpenGL.
  GalaxyRenderer* renderer() const { return renderer_; }
  static bool openGLAvailable();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GalaxyRenderer* renderer_ = nullptr;
};

}  // namespace velto
