// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The image view: the opened picture, the picture as the running job maps it, and the place
// where the user paints enhancement levels onto cells and picks the background colour.
#pragma once

#include "engine/vectorquant.h"

#include <QImage>
#include <QScrollArea>

#include <cstdint>
#include <optional>

class QAbstractButton;
class ViewStatusStrip;

enum TViewMode : uint8_t { vmNone = 0, vmImage = 1, vmEnhance = 2, vmMapped = 3 };

class TfrmView : public QScrollArea
{
    Q_OBJECT

public:
    explicit TfrmView(VectorQuant &vq, QWidget *parent = nullptr);

    // The speed buttons of the settings window whose down state decides painting and picking
    // (either may be null: that tool is then never active).
    void setToolButtons(const QAbstractButton *btnColor, const QAbstractButton *btnEnhance);

    // Loads and tiles the picture, sizes and centres the window for it at the current zoom and
    // shows it in vmImage. Throws PictureError when the picture cannot be read; nothing changes
    // then.
    void LoadImage(const QString &fileName);

    // The caption; at a zoom other than 1x the window shows the zoom after it, as in
    // "BKW Image Viewer - p.png (3x)". Use this rather than setWindowTitle.
    void setCaption(const QString &caption);

    // Every picture pixel shows as a zoom x zoom block. setZoom clamps to MinZoom..MaxZoom,
    // sizes the paint box and the window for the zoomed picture and keeps the picture point at
    // the viewport's centre in place. The user zooms with Ctrl + wheel (around the mouse),
    // Ctrl+= or Ctrl++ (and the platform's zoom-in key), Ctrl+- and Ctrl+0 (back to 1x).
    int zoom() const { return m_zoom; }
    void setZoom(int zoom);
    // A newly loaded picture starts at the zoom last chosen, or at the largest below it at
    // which the window fits on the screen with `pixels` to spare beside it (for the settings
    // window), at 1x when none does.
    void setSideRoom(int pixels) { m_sideRoom = pixels; }
    static constexpr int MinZoom = 1;
    static constexpr int MaxZoom = 8;

    // Switches the mode; redraws when the mode changes, and always for vmMapped.
    void SetViewMode(TViewMode mode);
    TViewMode ViewMode() const { return m_viewMode; }

    // Sets every enhancement level to 0 without redrawing.
    void ResetEnhancements();

    // Rebuilds the picture from the quantizer state in the current mode and repaints at once.
    void pbxImagePaint();

    // The mouse handlers of the paint box, at picture coordinates: the paint box divides its
    // positions by the zoom, rounding down, so that a point left of or above the picture stays
    // outside it. A double click arrives as a second press.
    void pbxImageMouseDown(Qt::MouseButton button, const QPoint &pos);
    void pbxImageMouseMove(Qt::MouseButtons buttons, const QPoint &pos);
    void pbxImageMouseUp(const QPoint &pos);

    // The status line shown while the pointer is over the picture: "Cell c,r  Level n  Color
    // #RRGGBB" (column and row from 0); empty while it is hidden. In vmEnhance it also shows a
    // legend of the level tints.
    QString statusText() const;
    bool statusShowsLegend() const;
    const QWidget *statusLine() const;
    void hideStatus();

    // How often the picture was rebuilt since creation (each pbxImagePaint and each repaint
    // of the paint box that did not follow one).
    int redrawCount() const { return m_redrawCount; }

    QWidget *pbxImage;
    uint8_t PaintLevel = 0;

signals:
    // The user zoomed the picture (a new picture's starting zoom is not such a change).
    void zoomChanged(int zoom);
    // R + 256 G + 65536 B of the pixel under a mouse release while btnColor is down.
    void colorPicked(uint32_t colorValue);

protected:
    void closeEvent(QCloseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ImagePaintBox;

    // The picture point under a paint-box point.
    QPoint pictureAt(const QPoint &boxPos) const;
    // The part of the picture, in picture pixels, that the paint box has room for.
    QSize shownPictureSize() const;
    // The cell and the pixel within it under a picture point; false outside the picture.
    bool pixelAt(const QPoint &pos, int *tile, int *pixel) const;
    void renderImage();
    void paintImageBox(QPainter &painter, const QRect &exposed);
    void sizeAndCentre(int width, int height);
    enum class Placement { Centre, KeepCorner };
    // Sizes the paint box to content and the window to show it whole where the screen allows;
    // the window is then centred on the screen, or keeps its top-left corner as far as the
    // screen's available area allows.
    void fitWindow(const QSize &content, Placement placement);
    QSize viewportSizeFor(const QSize &clientSize, const QSize &contentSize) const;
    // Zooms keeping the picture point under globalAnchor, or else at the viewport's centre, in
    // place as far as the scroll bars allow.
    void zoomTo(int zoom, const std::optional<QPoint> &globalAnchor);
    // Zooms by the whole notches of a wheel turned with Ctrl held; false without Ctrl.
    bool zoomByWheel(QWheelEvent *event);
    void updateCaption();
    void updateStatus(const QPoint &pos);
    int fittingZoom(const QSize &picture) const;
    static bool isDown(const QAbstractButton *button);

    VectorQuant &m_vq;
    TViewMode m_viewMode = vmNone;
    const QAbstractButton *m_btnColor = nullptr;
    const QAbstractButton *m_btnEnhance = nullptr;
    QImage m_image;            // the picture at 1x, drawn scaled by the zoom
    bool m_imageFresh = false; // m_image was just rebuilt for the repaint under way
    int m_redrawCount = 0;
    int m_zoom = 1;
    int m_chosenZoom = 1; // the zoom the user last chose
    int m_sideRoom = 0;
    int m_wheelAngle = 0; // eighths of a degree turned with Ctrl held, short of a whole notch
    QString m_caption;
    ViewStatusStrip *m_status = nullptr;
};
