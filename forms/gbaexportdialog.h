// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The small dialog of the progress window's Export for GBA command: the form of the files, the
// map layout, the compression (of the tiles and map, and of the palette when asked) and the
// tile offset. It starts from the defaults every time.
#pragma once

#include "output/gbaexport.h"
#include "output/gbaformat.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSpinBox;

class GbaExportDialog : public QDialog
{
    Q_OBJECT

public:
    // affine: the job's map is an affine one (one-byte entries, tile numbers below 256).
    explicit GbaExportDialog(bool affine, QWidget *parent = nullptr);

    GbaExportForm form() const;
    GbaFormat format() const;

    QComboBox *cbxForm;
    QComboBox *cbxLayout;
    QComboBox *cbxCompression;     // the tiles and the map
    QCheckBox *chkCompressPalette; // the palette with the same method; off without a method
    QSpinBox *speTileOffset;
};
