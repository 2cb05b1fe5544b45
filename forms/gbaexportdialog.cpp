// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/gbaexportdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

// Builds the option form and turns its state into export settings. Each combo entry carries its
// enum value as item data, which form() and format() read back, so entries can be reordered or
// reworded without touching the getters. The affine flag changes only the wording of the first
// layout and the upper limit of the tile offset. The getters read the widgets directly, so they
// must be called while the dialog still exists.
GbaExportDialog::GbaExportDialog(bool affine, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export for GBA"));

    cbxForm = new QComboBox(this);
    cbxForm->setObjectName(QStringLiteral("cbxForm"));
    cbxForm->addItem(QStringLiteral("C source (.c and .h)"), int(GbaExportForm::CSource));
    cbxForm->addItem(QStringLiteral("Assembler source (.s and .h)"), int(GbaExportForm::Assembler));
    cbxForm->addItem(QStringLiteral("Binary files (no header)"), int(GbaExportForm::Binary));

    cbxLayout = new QComboBox(this);
    cbxLayout->setObjectName(QStringLiteral("cbxLayout"));
    cbxLayout->addItem(affine ? QStringLiteral("Square, 16 to 128 entries a side")
                              : QStringLiteral("Screenblocks of 32x32 entries"),
                       int(GbaMapLayout::Screenblock));
    cbxLayout->addItem(QStringLiteral("Flat, one entry per cell"), int(GbaMapLayout::Flat));

    cbxCompression = new QComboBox(this);
    cbxCompression->setObjectName(QStringLiteral("cbxCompression"));
    cbxCompression->addItem(QStringLiteral("None"), int(GbaCompression::None));
    cbxCompression->addItem(QStringLiteral("LZ77 (BIOS)"), int(GbaCompression::Lz77));
    cbxCompression->addItem(QStringLiteral("RLE (BIOS)"), int(GbaCompression::Rle));
    cbxCompression->addItem(QStringLiteral("Huffman (BIOS)"), int(GbaCompression::Huffman));

    // What a program written for grit -Zl and the like decodes: the palette as well.
    chkCompressPalette = new QCheckBox(QStringLiteral("Compress the &palette too"), this);
    chkCompressPalette->setObjectName(QStringLiteral("chkCompressPalette"));
    // Starts disabled to match None, the first entry added and so the current one. The handler
    // below is connected after the entries went in and has not run for them.
    chkCompressPalette->setEnabled(false);
    connect(cbxCompression, &QComboBox::currentIndexChanged, this, [this] {
        chkCompressPalette->setEnabled(cbxCompression->currentData().toInt() !=
                                       int(GbaCompression::None));
    });

    // The offset alone must leave room for at least one tile.
    speTileOffset = new QSpinBox(this);
    speTileOffset->setObjectName(QStringLiteral("speTileOffset"));
    speTileOffset->setRange(0, int(affine ? AffineMapTileLimit : TextMapTileLimit) - 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("&Format:"), cbxForm);
    layout->addRow(QStringLiteral("&Map layout:"), cbxLayout);
    layout->addRow(QStringLiteral("&Compression:"), cbxCompression);
    layout->addRow(QString(), chkCompressPalette);
    layout->addRow(QStringLiteral("&Tile offset:"), speTileOffset);
    layout->addRow(buttons);
    // Ties the dialog to the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

GbaExportForm GbaExportDialog::form() const
{
    return GbaExportForm(cbxForm->currentData().toInt());
}

GbaFormat GbaExportDialog::format() const
{
    GbaFormat format;
    format.layout = GbaMapLayout(cbxLayout->currentData().toInt());
    const auto method = GbaCompression(cbxCompression->currentData().toInt());
    // The palette is left to its own check box, since it is compressed only on request.
    format.compression = GbaStreamCompression::tilesAndMap(method);
    // Going back to None disables the box but keeps its tick. That does no harm: method is None
    // then, and so is the palette's.
    if (chkCompressPalette->isChecked())
        format.compression.palette = method;
    // The spin box starts at 0, so the cast to unsigned cannot wrap.
    format.tileOffset = uint32_t(speTileOffset->value());
    return format;
}
