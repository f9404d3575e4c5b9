/*
 * Runs the galaxy backdrop in a real window and checks it through its renderer's frame count, last
 * uniforms and grabbed pictures. Without OpenGL there is no renderer, so the first test skips its
 * drawing checks and the second checks only that the view stays visible.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "QtEventLoop.h"
#include "ViewTestSupport.h"
#include "views/onboarding/GalaxyView.h"

using namespace velto;
using namespace velto::test;

TEST(GalaxyView, DrawsAnimatedFramesWhereOpenGLIsAndNothingElsewhere) {
  GalaxyView view;
  view.resize(480, 320);
  view.show();
  if (!GalaxyView::openGLAvailable()) {
    EXPECT_EQ(view.renderer(), nullptr) << "no OpenGL: an empty backdrop";
    QTest::qWait(100);
    GTEST_SKIP() << "this display offers no OpenGL";
  }
  GalaxyRenderer* renderer = view.renderer();
  ASSERT_NE(renderer, nullptr);
  ASSERT_TRUE(runUntil([&] { return renderer->framesDrawn() >= 2; }));
  EXPECT_TRUE(renderer->hasPipeline());
  const auto& uniforms = renderer->lastUniforms();
  // The resolution is in device pixels: at a ratio of 2, a width of 480 must arrive as 960.
  EXPECT_FLOAT_EQ(uniforms.resolution[0], static_cast<float>(480 * renderer->devicePixelRatioF()));
  EXPECT_FLOAT_EQ(uniforms.resolution[1], static_cast<float>(320 * renderer->devicePixelRatioF()));
  QImage first = renderer->grabFramebuffer();
  QTest::qWait(500);
  QImage second = renderer->grabFramebuffer();
  EXPECT_NE(first, second) << "the picture moves with time";
  // The 500 ms wait above puts the clock near 0.5 s; 0.4 leaves room for a last frame drawn a
  // little earlier.
  EXPECT_GT(renderer->lastUniforms().time, 0.4f);
  if (renderer->isSoftware()) EXPECT_GE(renderer->frameInterval(), 60) << "a software renderer draws fewer frames";
  screenshot(&view, "galaxy");

  // A new size reaches the shader at the next frame.
  view.resize(300, 200);
  const int drawn = renderer->framesDrawn();
  // Waits for at least two further frames: from 7, the count must reach 9.
  ASSERT_TRUE(runUntil([&] { return renderer->framesDrawn() > drawn + 1; }));
  EXPECT_FLOAT_EQ(renderer->lastUniforms().resolution[0], static_cast<float>(300 * renderer->devicePixelRatioF()));
}

TEST(GalaxyView, AShaderThatDoesNotBuildLeavesTheBackdropEmptyWithoutComplaint) {
  GalaxyShaders broken = GalaxyShaders::builtIn();
  // Only the fragment stage is replaced; its second line is not GLSL, so compilation fails.
  broken.fragment = "#version 330 core\nthis is not a shader\n";
  GalaxyView view(nullptr, broken);
  view.resize(200, 100);
  view.show();
  QTest::qWait(200);
  if (view.renderer()) {
    EXPECT_FALSE(view.renderer()->hasPipeline());
    EXPECT_EQ(view.renderer()->framesDrawn(), 0);
  }
  EXPECT_TRUE(view.isVisible());
}
