#pragma once

// The blocks of one message as a list model, one row per block. While the message grows, its
// content is re-parsed at most once per interval and only the rows whose block changed are
// updated: the delegates of earlier blocks keep their items, selection and images. A block
// that changes kind is removed and inserted, since a delegate chooser picks a delegate only
// when a row appears.

#include "blockparser.h"
#include "inlineformulas.h"
#include "textengines.h"

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace tessary::ui {

class BlockListModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The message's original text.
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    // Highlights code and renders formulas; without it code is plain and formulas show as TeX.
    Q_PROPERTY(tessary::ui::TextEngines *engines READ engines WRITE setEngines NOTIFY enginesChanged)
    // How formulas are drawn: the colour and pixel size of the text around them, the colour of
    // one that is not valid TeX, and the screen's pixel ratio. Changes take effect once they
    // have settled (colours ease from one theme to the other; each step is not worth a render).
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY formulaStyleChanged)
    Q_PROPERTY(QColor errorColor READ errorColor WRITE setErrorColor NOTIFY formulaStyleChanged)
    Q_PROPERTY(int fontPixelSize READ fontPixelSize WRITE setFontPixelSize NOTIFY formulaStyleChanged)
    Q_PROPERTY(qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY formulaStyleChanged)
    // What the blocks say as plain text (formulas as their TeX): what assistive technology reads.
    Q_PROPERTY(QString spokenText READ spokenText NOTIFY parsed)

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

    void classBegin() override;
    void componentComplete() override;

    QString content() const { return m_content; }
    void setContent(const QString &content);

    TextEngines *engines() const { return m_engines; }
    void setEngines(TextEngines *engines);

    QColor textColor() const { return m_next.color; }
    void setTextColor(const QColor &color);
    QColor errorColor() const { return m_nextErrorColor; }
    void setErrorColor(const QColor &color);
    int fontPixelSize() const { return m_next.pixelSize; }
    void setFontPixelSize(int size);
    qreal devicePixelRatio() const { return m_next.devicePixelRatio; }
    void setDevicePixelRatio(qreal ratio);

    QString spokenText() const;

    // Parses a content change that is still waiting for its turn, now.
    Q_INVOKABLE void flush();

    // The shortest time between two parses while the content keeps changing.
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    // How long the formula style must stay unchanged before formulas are drawn in it.
    void setStyleSettleTime(std::chrono::milliseconds time) { m_styleTimer.setInterval(time); }

    // Makes the rows show `blocks`, touching only the rows that differ; the first `unchanged`
    // rows are known to hold the same blocks already.
    void setBlocks(const std::vector<Block> &blocks, size_t unchanged = 0);
    const Block &block(int row) const { return m_rows[size_t(row)].block; }

Q_SIGNALS:
    void contentChanged();
    void enginesChanged();
    void formulaStyleChanged();
    // After each parse of the content.
    void parsed();

private:
    struct Row
    {
        Block block;
        quint64 id = 0; // finds the row again when a highlight comes back
        BlockListModel *children = nullptr; // Quote
        QString spoken; // the block's spokenText, kept as the block is
        // Code: the highlighted HTML of `highlightedCode`, which may be an earlier (shorter)
        // text of the block while it streams in.
        QString highlightedCode;
        QString highlightedHtml;
        bool highlighting = false;
    };

    void scheduleParse();
    void parseNow();
    Row makeRow(Block block);
    void dropRow(Row &row);
    QString highlighted(const Row &row) const;
    // Starts highlighting the row's code when it is not highlighted yet.
    void highlight(Row &row);
    QCoro::Task<> highlightRow(quint64 id, QString language, QString code);
    void formulaStyleChange();
    void applyFormulaStyle();
    void updateRenderOptions();
    QString displayFormulaUrl(const QString &tex) const;

    QString m_content;
    BlockParser m_parser;
    std::vector<Row> m_rows;
    quint64 m_nextId = 1;
    bool m_complete = true;
    std::chrono::milliseconds m_interval{30};
    QTimer m_timer;
    QElapsedTimer m_sinceParse;

    QPointer<TextEngines> m_engines;
    InlineFormulas m_inlineFormulas;
    InlineFormulas::Style m_style; // in effect
    QColor m_errorColor = Qt::red;
    InlineFormulas::Style m_next; // as set, waiting to settle
    QColor m_nextErrorColor = Qt::red;
    QTimer m_styleTimer;
};

} // namespace tessary::ui
