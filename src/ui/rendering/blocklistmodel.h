#pragma once

// The blocks of one message as a list model, one row per block. While the message grows, its
// content is re-parsed at most once per interval and only the rows whose block changed are
// updated: the delegates of earlier blocks keep their items, selection and images. A block
// that changes kind is removed and inserted, since a delegate chooser picks a delegate only
// when a row appears.

#include "blockparser.h"

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace tessary::ui {

class BlockListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // The message's original text.
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    // How inline formulas are drawn: the colour and pixel size of the text around them and the
    // screen's pixel ratio.
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY formulaStyleChanged)
    Q_PROPERTY(int fontPixelSize READ fontPixelSize WRITE setFontPixelSize NOTIFY formulaStyleChanged)
    Q_PROPERTY(qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY formulaStyleChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // BlockKind::Kind
        HtmlRole, // Prose, Table
        SourceRole, // Code: the code; Math: the TeX
        LanguageRole, // Code
        IndentRole, // list depth
        BlocksRole, // Quote: a BlockListModel of its blocks
        HighlightedRole, // Code: the code as highlighted HTML, empty until (and unless) it is ready
        ImageRole, // Math: the formula's image URL, empty while no formula engine is available
    };
    Q_ENUM(Role)

    explicit BlockListModel(QObject *parent = nullptr);
    ~BlockListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString content() const { return m_content; }
    void setContent(const QString &content);

    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    int fontPixelSize() const { return m_fontPixelSize; }
    void setFontPixelSize(int size);
    qreal devicePixelRatio() const { return m_devicePixelRatio; }
    void setDevicePixelRatio(qreal ratio);

    // Parses a content change that is still waiting for its turn, now.
    Q_INVOKABLE void flush();

    // The shortest time between two parses while the content keeps changing.
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    void setRenderOptions(RenderOptions options);

    // Makes the rows show `blocks`, touching only the rows that differ; the first `unchanged`
    // rows are known to hold the same blocks already.
    void setBlocks(const std::vector<Block> &blocks, size_t unchanged = 0);
    const Block &block(int row) const { return m_rows[size_t(row)].block; }

Q_SIGNALS:
    void contentChanged();
    void formulaStyleChanged();
    // After each parse of the content.
    void parsed();

private:
    struct Row
    {
        Block block;
        BlockListModel *children = nullptr; // Quote
        QString highlighted; // Code
    };

    void parseNow();
    Row makeRow(Block block);
    void dropRow(Row &row);
    void formulaStyleChange();
    QString formulaImageUrl(const QString &tex, bool display) const;

    QString m_content;
    BlockParser m_parser;
    std::vector<Row> m_rows;
    std::chrono::milliseconds m_interval{30};
    QTimer m_timer;
    QElapsedTimer m_sinceParse;
    QColor m_textColor = Qt::black;
    int m_fontPixelSize = 15;
    qreal m_devicePixelRatio = 1;
};

} // namespace tessary::ui
