// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/view.h"

#include "forms/placement.h"
#include "platform/pictureloader.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

#include <algorithm>
#include <array>

namespace {

struct Tint
{
    int r;
    int g;
    int b;
};

// Tints of the enhancement levels 1..7 (index 0 unused): blue through green to red.
constexpr std::array<Tint, 8> EnhancementTints{{
    {0, 0, 0},
    {0, 0, 255},
    {0, 128, 255},
    {0, 255, 128},
    {0, 255, 0},
    {128, 255, 0},
    {255, 128, 0},
    {255, 0, 0},
}};

constexpr Qt::MouseButtons PaintButtons = Qt::LeftButton | Qt::RightButton | Qt::MiddleButton;

// One notch of a mouse wheel in QWheelEvent::angleDelta(), eighths of a degree.
constexpr int WheelNotch = 120;

// Division rounding towards minus infinity (b > 0).
constexpr int floorDiv(int a, int b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// Division rounding up (a >= 0, b > 0).
constexpr int ceilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

// Binds keys to command on window, each key once: the platform's standard keys may repeat
// another, and a key bound twice is ambiguous and does nothing.
template <typename Command>
void addShortcut(QWidget *window, const QList<QKeySequence> &keys, Command command)
{
    QList<QKeySequence> unique;
    for (const QKeySequence &key : keys) {
        if (!key.isEmpty() && !unique.contains(key))
            unique.append(key);
    }
    auto *shortcut = new QShortcut(window);
    shortcut->setKeys(unique);
    QObject::connect(shortcut, &QShortcut::activated, window, command);
}

} // namespace

// The status line over the view: the cell, its level and the colour under the pointer, and
// while levels are painted a legend of their tints. It covers a strip of the picture only while
// the pointer is over the picture, at the bottom, or at the top when the pointer is below.
class ViewStatusStrip : public QWidget
{
public:
    explicit ViewStatusStrip(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    QString text;
    bool legend = false;

    int preferredHeight() const { return fontMetrics().height() + 4; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor back = palette().color(QPalette::Window);
        back.setAlpha(225);
        painter.fillRect(rect(), back);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        if (!legend)
            return;
        // Levels 1..7 as they are drawn over a mid grey, right-aligned.
        const int side = height() - 4;
        const int step = side + fontMetrics().horizontalAdvance(QLatin1Char('7')) + 6;
        int x = width() - 7 * step - 2;
        for (int level = 1; level <= 7; ++level, x += step) {
            const Tint &tint = EnhancementTints[size_t(level)];
            painter.fillRect(QRect(x, 2, side, side),
                             QColor((tint.r + 128) / 2, (tint.g + 128) / 2, (tint.b + 128) / 2));
            painter.drawText(QRect(x + side + 2, 0, step - side - 2, height()),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::number(level));
        }
    }
};

// The paint box of the view: it blits the picture and hands the mouse to the window.
class ImagePaintBox : public QWidget
{
public:
    explicit ImagePaintBox(TfrmView *view) : QWidget(view), m_view(view)
    {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        m_view->paintImageBox(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        m_view->pbxImageMouseDown(event->button(), picturePos(event));
    }
    // The second press of a double click arrives as this event; it counts as a press.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        m_view->pbxImageMouseDown(event->button(), picturePos(event));
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        m_view->pbxImageMouseMove(event->buttons(), picturePos(event));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_view->pbxImageMouseUp(picturePos(event));
    }
    void leaveEvent(QEvent *event) override
    {
        m_view->hideStatus();
        QWidget::leaveEvent(event);
    }

private:
    QPoint picturePos(const QMouseEvent *event) const
    {
        return m_view->pictureAt(event->position().toPoint());
    }

    TfrmView *m_view;
};

TfrmView::TfrmView(VectorQuant &vq, QWidget *parent) : QScrollArea(parent), m_vq(vq)
{
    setWindowFlag(Qt::Window);
    setCaption(QStringLiteral("Brickweave Image View"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);

    pbxImage = new ImagePaintBox(this);
    pbxImage->setObjectName(QStringLiteral("pbxImage"));
    pbxImage->resize(256, 35);
    setWidget(pbxImage);
    pbxImage->setMouseTracking(true); // for the status line
    m_status = new ViewStatusStrip(this);

    resize(148, 150);

    addShortcut(this,
                QList<QKeySequence>{Qt::CTRL | Qt::Key_Equal, Qt::CTRL | Qt::Key_Plus} +
                    QKeySequence::keyBindings(QKeySequence::ZoomIn),
                [this] { setZoom(m_zoom + 1); });
    addShortcut(this,
                QList<QKeySequence>{Qt::CTRL | Qt::Key_Minus} +
                    QKeySequence::keyBindings(QKeySequence::ZoomOut),
                [this] { setZoom(m_zoom - 1); });
    addShortcut(this, {Qt::CTRL | Qt::Key_0}, [this] { setZoom(1); });
}

void TfrmView::setToolButtons(const QAbstractButton *btnColor, const QAbstractButton *btnEnhance)
{
    m_btnColor = btnColor;
    m_btnEnhance = btnEnhance;
}

bool TfrmView::isDown(const QAbstractButton *button)
{
    return button && button->isChecked();
}

void TfrmView::LoadImage(const QString &fileName)
{
    // Everything that can fail happens before the state is touched.
    const Raster15 raster = loadPictureRaster(fileName);
    m_vq.LoadTiles(raster);
    const QSize picture(m_vq.VQSettings.TilesAcross * TileSize,
                        m_vq.VQSettings.TilesDown * TileSize);
    m_zoom = fittingZoom(picture);
    updateCaption();
    sizeAndCentre(picture.width() * m_zoom, picture.height() * m_zoom);
    SetViewMode(vmImage);
}

void TfrmView::setCaption(const QString &caption)
{
    m_caption = caption;
    updateCaption();
}

void TfrmView::updateCaption()
{
    setWindowTitle(m_zoom == 1 ? m_caption : QStringLiteral("%1 (%2x)").arg(m_caption).arg(m_zoom));
}

void TfrmView::setZoom(int zoom)
{
    zoomTo(zoom, std::nullopt);
}

int TfrmView::fittingZoom(const QSize &picture) const
{
    const QScreen *scr = screen();
    if (!scr || picture.isEmpty())
        return m_chosenZoom;
    const QRect avail = scr->availableGeometry();
    const QSize decoration = frameGeometry().size() - geometry().size();
    for (int zoom = m_chosenZoom; zoom > MinZoom; --zoom) {
        if (picture.width() * zoom + decoration.width() + m_sideRoom <= avail.width() &&
            picture.height() * zoom + decoration.height() <= avail.height())
            return zoom;
    }
    return MinZoom;
}

void TfrmView::zoomTo(int zoom, const std::optional<QPoint> &globalAnchor)
{
    zoom = std::clamp(zoom, MinZoom, MaxZoom);
    m_chosenZoom = zoom;
    if (zoom == m_zoom)
        return;
    QScrollBar *hbar = horizontalScrollBar();
    QScrollBar *vbar = verticalScrollBar();
    // The viewport as it will be laid out: the area shows or hides its scroll bars for a new
    // size of the paint box only in the event loop.
    const auto anchorIn = [&](const QSize &viewportSize) {
        return globalAnchor ? viewport()->mapFromGlobal(*globalAnchor)
                            : QPoint(viewportSize.width() / 2, viewportSize.height() / 2);
    };
    // The picture is aligned top-left, so a viewport point is the paint-box point less the
    // scroll position.
    const QPoint oldAnchor = anchorIn(viewportSizeFor(size(), pbxImage->size()));
    const QPointF picturePoint =
        QPointF(hbar->value() + oldAnchor.x(), vbar->value() + oldAnchor.y()) / m_zoom;

    m_zoom = zoom;
    updateCaption();
    const TVQSettings &s = m_vq.VQSettings;
    const QSize picture(s.TilesAcross * TileSize, s.TilesDown * TileSize);
    if (picture.isEmpty())
        return;
    fitWindow(picture * zoom, Placement::KeepCorner);

    const QPoint newAnchor = anchorIn(viewportSizeFor(size(), pbxImage->size()));
    hbar->setValue(qRound(picturePoint.x() * zoom) - newAnchor.x());
    vbar->setValue(qRound(picturePoint.y() * zoom) - newAnchor.y());
    emit zoomChanged(zoom);
}

bool TfrmView::zoomByWheel(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        m_wheelAngle = 0;
        return false;
    }
    // High-resolution wheels send fractions of a notch; they add up to whole ones.
    m_wheelAngle += event->angleDelta().y();
    const int notches = m_wheelAngle / WheelNotch;
    m_wheelAngle -= notches * WheelNotch;
    if (notches != 0)
        zoomTo(m_zoom + notches, event->globalPosition().toPoint());
    event->accept();
    return true;
}

void TfrmView::wheelEvent(QWheelEvent *event)
{
    if (!zoomByWheel(event))
        QScrollArea::wheelEvent(event);
}

bool TfrmView::eventFilter(QObject *watched, QEvent *event)
{
    // The scroll bars take wheel events themselves; with Ctrl held they zoom there too.
    if (event->type() == QEvent::Wheel &&
        (watched == horizontalScrollBar() || watched == verticalScrollBar()) &&
        zoomByWheel(static_cast<QWheelEvent *>(event)))
        return true;
    return QScrollArea::eventFilter(watched, event);
}

QSize TfrmView::viewportSizeFor(const QSize &clientSize, const QSize &contentSize) const
{
    // The scroll bars as the area will show them; worked out here because a hidden window
    // lays out its scroll bars only when it is shown.
    const int barWidth = verticalScrollBar()->sizeHint().width();
    const int barHeight = horizontalScrollBar()->sizeHint().height();
    bool needH = contentSize.width() > clientSize.width();
    bool needV = contentSize.height() > clientSize.height();
    if (needH && !needV)
        needV = contentSize.height() > clientSize.height() - barHeight;
    if (needV && !needH)
        needH = contentSize.width() > clientSize.width() - barWidth;
    return QSize(clientSize.width() - (needV ? barWidth : 0),
                 clientSize.height() - (needH ? barHeight : 0));
}

void TfrmView::sizeAndCentre(int w, int h)
{
    // Through an empty paint box, so that the scroll bars start again at the top left.
    pbxImage->resize(0, 0);
    fitWindow(QSize(w, h), Placement::Centre);
}

void TfrmView::fitWindow(const QSize &content, Placement placement)
{
    const QScreen *scr = screen();
    const QRect avail = scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
    // The window manager's decoration; "client" below is the scroll area itself, whose scroll
    // bars count as frame the way the view's outer-minus-client size does.
    const QSize decoration = frameGeometry().size() - geometry().size();
    const QPoint topLeft = frameGeometry().topLeft();
    const int w = content.width();
    const int h = content.height();

    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));

    int clientW = (w + decoration.width() < avail.width()) ? w : avail.width() - decoration.width();
    int clientH =
        (h + decoration.height() < avail.height()) ? h : avail.height() - decoration.height();

    pbxImage->resize(w, h);

    // Where a scroll bar took room from the other dimension, widen by the bar so that this
    // dimension still shows whole. A picture larger than the screen keeps a window no larger
    // than the screen.
    const QSize viewport = viewportSizeFor(QSize(clientW, clientH), QSize(w, h));
    if (viewport.width() < w)
        clientW = std::min(w + (clientW - viewport.width()), avail.width() - decoration.width());
    if (viewport.height() < h)
        clientH = std::min(h + (clientH - viewport.height()), avail.height() - decoration.height());
    resize(clientW, clientH);

    const int outerW = clientW + decoration.width();
    const int outerH = clientH + decoration.height();
    if (placement == Placement::Centre) {
        move(centredIn(avail, QSize(outerW, outerH)).topLeft());
        return;
    }
    const int x = std::max(avail.left(), std::min(topLeft.x(), avail.x() + avail.width() - outerW));
    const int y = std::max(avail.top(), std::min(topLeft.y(), avail.y() + avail.height() - outerH));
    if (QPoint(x, y) != topLeft)
        move(x, y);
}

void TfrmView::SetViewMode(TViewMode mode)
{
    if (mode != m_viewMode || mode == vmMapped) {
        m_viewMode = mode;
        pbxImagePaint();
    }
}

void TfrmView::ResetEnhancements()
{
    m_vq.ResetEnhancements();
}

void TfrmView::pbxImagePaint()
{
    renderImage();
    m_imageFresh = true;
    pbxImage->repaint();
    m_imageFresh = false;
}

void TfrmView::paintImageBox(QPainter &painter, const QRect &exposed)
{
    // A repaint that the window system asked for draws the state of this moment, as an
    // explicit redraw does.
    if (!m_imageFresh)
        renderImage();
    if (m_image.isNull())
        return;
    // Only the picture pixels that the exposed part touches, each as a zoom x zoom block without
    // smoothing, so that a large picture at a high zoom draws no more than is seen.
    const int z = m_zoom;
    const QRect source = QRect(QPoint(exposed.left() / z, exposed.top() / z),
                               QPoint(exposed.right() / z, exposed.bottom() / z)) &
                         m_image.rect();
    if (source.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(source.topLeft() * z, source.size() * z), m_image, source);
}

QPoint TfrmView::pictureAt(const QPoint &boxPos) const
{
    return QPoint(floorDiv(boxPos.x(), m_zoom), floorDiv(boxPos.y(), m_zoom));
}

QSize TfrmView::shownPictureSize() const
{
    const TVQSettings &s = m_vq.VQSettings;
    return QSize(std::min(ceilDiv(pbxImage->width(), m_zoom), s.TilesAcross * TileSize),
                 std::min(ceilDiv(pbxImage->height(), m_zoom), s.TilesDown * TileSize));
}

bool TfrmView::pixelAt(const QPoint &pos, int *tile, int *pixel) const
{
    const TVQSettings &s = m_vq.VQSettings;
    const int x = pos.x();
    const int y = pos.y();
    const QSize shown = shownPictureSize();
    if (x < 0 || y < 0 || x >= shown.width() || y >= shown.height())
        return false;
    *tile = (y / TileSize) * s.TilesAcross + (x / TileSize);
    *pixel = (y % TileSize) * TileSize + (x % TileSize);
    return size_t(*tile) < s.ImageTiles.size();
}

void TfrmView::renderImage()
{
    ++m_redrawCount;
    const TVQSettings &s = m_vq.VQSettings;
    if (m_viewMode != vmImage && m_viewMode != vmEnhance && m_viewMode != vmMapped) {
        m_image = QImage();
        return;
    }

    const QSize shown = shownPictureSize();
    const int w = shown.width();
    const int h = shown.height();
    if (w <= 0 || h <= 0) {
        m_image = QImage();
        return;
    }
    if (m_image.size() != QSize(w, h) || m_image.format() != QImage::Format_RGB32)
        m_image = QImage(w, h, QImage::Format_RGB32);
    // Out of memory the image is null (a large picture needs 4 bytes a pixel): draw nothing.
    if (m_image.isNull())
        return;

    // What pixelAt says of each pixel, with the shown size taken once for the whole image.
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(y));
        const int rowTiles = (y / TileSize) * s.TilesAcross;
        const int rowPixels = (y % TileSize) * TileSize;
        for (int x = 0; x < w; ++x) {
            const int t = rowTiles + x / TileSize;
            const int p = rowPixels + x % TileSize;
            if (size_t(t) >= s.ImageTiles.size()) {
                line[x] = qRgb(0, 0, 0);
                continue;
            }
            const TVQPixel &px = s.ImageTiles[size_t(t)][p];
            switch (m_viewMode) {
            case vmImage:
                line[x] = qRgb(px.R, px.G, px.B);
                break;
            case vmEnhance: {
                const int g = (int(px.R) + int(px.G) + int(px.B)) / 3;
                const int level = size_t(t) < s.TileWeights.size() ? s.TileWeights[size_t(t)] : 0;
                if (level <= 0 || level > 7) {
                    line[x] = qRgb(g, g, g);
                } else {
                    const Tint &tint = EnhancementTints[size_t(level)];
                    line[x] = qRgb((tint.r + g) / 2, (tint.g + g) / 2, (tint.b + g) / 2);
                }
                break;
            }
            case vmMapped: {
                // Before a job has set up its tileset the map names nothing drawable.
                const uint32_t e = size_t(t) < s.TileMap.size() ? s.TileMap[size_t(t)] : 0;
                const uint32_t index = e & MapIndexMask;
                if (index < s.Tileset.size()) {
                    const TVQPixel src = mappedPixel(s.Tileset[index], e, p,
                                                     isSixteenColorMode(s.TileMode), s.Palette);
                    line[x] = qRgb(src.R, src.G, src.B);
                } else {
                    line[x] = qRgb(0, 0, 0);
                }
                break;
            }
            default:
                break;
            }
        }
    }
}

void TfrmView::pbxImageMouseDown(Qt::MouseButton button, const QPoint &pos)
{
    if (!isDown(m_btnEnhance))
        return;
    int t = 0;
    int p = 0;
    if (!pixelAt(pos, &t, &p) || size_t(t) >= m_vq.VQSettings.TileWeights.size())
        return;
    uint8_t &level = m_vq.VQSettings.TileWeights[size_t(t)];
    switch (button) {
    case Qt::LeftButton:
        PaintLevel = uint8_t((level + 1) % 8);
        break;
    case Qt::RightButton:
        PaintLevel = uint8_t((level + 7) % 8);
        break;
    case Qt::MiddleButton:
        PaintLevel = 0;
        break;
    default:
        return;
    }
    level = PaintLevel;
    pbxImagePaint();
}

QString TfrmView::statusText() const
{
    return m_status->isVisible() ? m_status->text : QString();
}

const QWidget *TfrmView::statusLine() const
{
    return m_status;
}

bool TfrmView::statusShowsLegend() const
{
    return m_status->isVisible() && m_status->legend;
}

void TfrmView::hideStatus()
{
    m_status->hide();
}

void TfrmView::updateStatus(const QPoint &pos)
{
    int t = 0;
    int p = 0;
    if (!pixelAt(pos, &t, &p)) {
        hideStatus();
        return;
    }
    const TVQSettings &s = m_vq.VQSettings;
    const TVQPixel &px = s.ImageTiles[size_t(t)][size_t(p)];
    const int level = size_t(t) < s.TileWeights.size() ? s.TileWeights[size_t(t)] : 0;
    const uint32_t rgb = uint32_t(px.R) << 16 | uint32_t(px.G) << 8 | px.B;
    m_status->text = QStringLiteral("Cell %1,%2  Level %3  Color #%4")
                         .arg(t % s.TilesAcross)
                         .arg(t / s.TilesAcross)
                         .arg(level)
                         .arg(QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
    m_status->legend = m_viewMode == vmEnhance;
    const QRect area = viewport()->geometry();
    const int h = m_status->preferredHeight();
    const int pointerY = pbxImage->mapTo(viewport(), QPoint(0, pos.y() * m_zoom)).y();
    const bool atTop = pointerY >= area.height() / 2;
    m_status->setGeometry(area.left(), atTop ? area.top() : area.bottom() + 1 - h, area.width(),
                          h);
    m_status->show();
    m_status->raise();
    m_status->update();
}

void TfrmView::pbxImageMouseMove(Qt::MouseButtons buttons, const QPoint &pos)
{
    updateStatus(pos);
    if (!(buttons & PaintButtons) || !isDown(m_btnEnhance))
        return;
    int t = 0;
    int p = 0;
    if (!pixelAt(pos, &t, &p) || size_t(t) >= m_vq.VQSettings.TileWeights.size())
        return;
    m_vq.VQSettings.TileWeights[size_t(t)] = PaintLevel;
    pbxImagePaint();
}

void TfrmView::pbxImageMouseUp(const QPoint &pos)
{
    if (!isDown(m_btnColor))
        return;
    int t = 0;
    int p = 0;
    if (!pixelAt(pos, &t, &p))
        return;
    const TVQPixel &px = m_vq.VQSettings.ImageTiles[size_t(t)][p];
    emit colorPicked(uint32_t(px.R) + 256u * px.G + 65536u * px.B);
}

void TfrmView::closeEvent(QCloseEvent *event)
{
    // The view lives as long as the program: closing it only minimizes it.
    showMinimized();
    event->ignore();
}
