#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class QVariantAnimation;

namespace velto {

class AppModel;
class ConnectionWizard;
class FolderChooser;
class GalaxyView;

// A line of the welcome that rises into view: fades in, moves up from
// `drop` and, for the title, sharpens from a blur.
class RevealText : public QWidget {
  Q_OBJECT
 public:
  struct Shadow {
    qreal opacity;
    qreal radius;
  };
  RevealText(QString text, QFont font, std::vector<Shadow> shadows, qreal drop, qreal blur, QWidget* parent);
  // 0 hidden ... 1 in place.
  qreal progress() const { return progress_; }
  void setProgress(qreal progress);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  std::vector<Shadow> shadows_;
  qreal drop_;
  qreal blur_;
  qreal progress_ = 0;
};

// The green ring and white tick shown when the guided first connection worked.
class SuccessCheckmark : public QWidget {
  Q_OBJECT
 public:
  explicit SuccessCheckmark(QWidget* parent);
  qreal ring() const { return ring_; }
  qreal tick() const { return tick_; }
  qreal scale() const { return scale_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal ring_ = 0;
  qreal tick_ = 0;
  qreal scale_ = 0.4;
  bool started_ = false;
};

// The full-window welcome over the galaxy while the model has an onboarding
// stage: the rising welcome, then the guided wizard on a dark layer, then
// the checkmark.
class OnboardingView : public QWidget {
  Q_OBJECT
 public:
  OnboardingView(AppModel& model, FolderChooser& folders, std::function<void()> quit, QWidget* parent = nullptr);

  // When each line starts to rise after the view shows, and how long it rises.
  static constexpr int titleDelayMs = 500, titleDurationMs = 1400;
  static constexpr int subtitleDelayMs = 1400, subtitleDurationMs = 1200;
  static constexpr int buttonDelayMs = 2300, buttonDurationMs = 700;

  RevealText* title() const { return title_; }
  RevealText* subtitle() const { return subtitle_; }
  QPushButton* startButton() const { return start_; }
  qreal buttonReveal() const { return buttonReveal_; }
  QPushButton* closeButton() const { return close_; }
  ConnectionWizard* wizard() const { return wizard_; }
  QWidget* wizardPanel() const { return panel_; }
  QWidget* darkLayer() const { return dark_; }
  SuccessCheckmark* checkmark() const { return checkmark_; }
  GalaxyView* galaxy() const { return galaxy_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void layoutLayers();
  void reveal();

  AppModel& model_;
  FolderChooser& folders_;
  std::function<void()> quit_;
  GalaxyView* galaxy_;
  QWidget* dark_;
  QWidget* welcome_;
  RevealText* title_;
  RevealText* subtitle_;
  QPushButton* start_;
  qreal buttonReveal_ = 0;
  QWidget* panel_;
  QPointer<ConnectionWizard> wizard_;
  SuccessCheckmark* checkmark_;
  QPushButton* close_;
  bool revealed_ = false;
};

}  // namespace velto
