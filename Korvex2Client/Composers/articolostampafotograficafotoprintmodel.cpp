/*
 * Holds photo print rows as a flat one-column Qt list model and paints each as a tile with its
 * thumbnail, caption and a warning sign. addStampa, editStampa and removeRows keep per-path and
 * per-product use counts, so the caches (thumbnails, photo sizes, photo checks, products read from
 * the store, missing files) drop an entry only when no row uses it. loadThumbs queues each
 * uncached file once on a QtConcurrent mapped job that scales and checks it. updateThumb stores
 * each result as it arrives and repaints that file's rows, and the finish handler runs loadThumbs
 * again to pick up files added meanwhile. Tooltip, accessible text and warning sign all take their
 * error texts from getErrorStrings.
 */
#include "articolostampafotograficafotoprintmodel.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QSet>
#include <QtConcurrent>

#include "korvex2exception.h"
#include "korvexglobals.h"

// These caches are static, so every model shares them: each constructor resets thumbsSize and
// clears fileSizes and photoChecks, and each destructor also clears m_images, for all models
// alive.
QSize ArticoloStampaFotograficaFotoPrintModel::thumbsSize(140, 140);
QMap<QString, QImage> ArticoloStampaFotograficaFotoPrintModel::m_images;
QMap<QString, QSize> ArticoloStampaFotograficaFotoPrintModel::fileSizes;
QMap<QString, PrintImageRenderer::PhotoCheck> ArticoloStampaFotograficaFotoPrintModel::photoChecks;

namespace {

// The key under which a row's file is kept: its absolute path (nothing for an empty path).
QString absolutePathOf(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

// floor(value + 0.5) rounds halves upward: 2.5 gives 3, and -2.5 gives floor(-2.0) = -2.
int roundHalfUp(double value)
{
    return int(std::floor(value + 0.5));
}

// Adds uses of a key (negative: takes them away); a key without uses leaves the counts.
template <typename Key>
void addUses(QHash<Key, int> &counts, const Key &key, int uses)
{
    // A key's presence means at least one use, which callers test with contains(). Example: a path
    // at 2 given -1 stays at 1; given -1 again it reaches 0 and is erased.
    auto found = counts.find(key);
    if (found == counts.end())
        found = counts.insert(key, 0);
    *found += uses;
    if (*found <= 0)
        counts.erase(found);
}

// Print size turned to the orientation of box; a square size or box turns nothing.
QSize turnedTo(QSize size, const QSize &box)
{
    // Example: a 15x10 print and a 100x140 box (taller than wide) give 10x15; 15x10 with a 140x100
    // box stays as it is.
    if ((size.width() > size.height() && box.height() > box.width())
        || (size.width() < size.height() && box.width() > box.height()))
        size.transpose();
    return size;
}

} // namespace

// The watcher has no parent: the destructor cancels, waits for and deletes it.
ArticoloStampaFotograficaFotoPrintModel::ArticoloStampaFotograficaFotoPrintModel(QObject *parent)
    : QAbstractListModel(parent)
    , scalingWatcher(new QFutureWatcher<ScaledPhoto>())
{
    // Both fixed images are converted to ARGB32 once here, the same format scale() gives the
    // thumbnails.
    placeholderImage = QImage(QStringLiteral(":/Resource/256x256/photo.png"))
                           .convertToFormat(QImage::Format_ARGB32);
    warningImage = QImage(QStringLiteral(":/Resource/128x128/warning.png"))
                       .convertToFormat(QImage::Format_ARGB32);
    if (!fileSizes.isEmpty())
        fileSizes.clear();
    photoChecks.clear();
    thumbsSize = QSize(140, 140);
    // resultReadyAt stores each file as soon as its job ends, not when the batch ends; finished
    // chains the next loadThumbs pass.
    connect(scalingWatcher, &QFutureWatcher<ScaledPhoto>::resultReadyAt, this,
            &ArticoloStampaFotograficaFotoPrintModel::updateThumb);
    connect(scalingWatcher, &QFutureWatcher<ScaledPhoto>::finished, this,
            &ArticoloStampaFotograficaFotoPrintModel::onImageScalingFinished);
}

ArticoloStampaFotograficaFotoPrintModel::~ArticoloStampaFotograficaFotoPrintModel()
{
    // The jobs hold nothing of the model, but none is left running behind it: a cancelled
    // batch starts no further file, so this waits for the files being read at most.
    scalingWatcher->disconnect(this);
    scalingWatcher->cancel();
    scalingWatcher->waitForFinished();
    delete scalingWatcher;
    // Clearing the static caches here also empties those of any other model still alive.
    filesToScale.clear();
    m_images.clear();
    fileSizes.clear();
    photoChecks.clear();
}

int ArticoloStampaFotograficaFotoPrintModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : righeStampa.size();
}

int ArticoloStampaFotograficaFotoPrintModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

// Every role except the five handled below gives an empty QVariant, so the view falls back to its
// defaults.
QVariant ArticoloStampaFotograficaFotoPrintModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() != 0
        || index.row() >= righeStampa.size())
        return QVariant();
    if (role == Qt::ToolTipRole)
        return generateItemTooltip(index);
    // What a screen reader reads of the print: the painted caption tells no print apart.
    if (role == Qt::AccessibleTextRole)
        return accessibleText(righeStampa.at(index.row()));
    if (role == Qt::AccessibleDescriptionRole)
        return accessibleDescription(righeStampa.at(index.row()));
    if (role == Qt::DecorationRole) {
        // An empty or negative thumbsSize would make a null pixmap: no decoration is given
        // instead.
        if (thumbsSize.width() < 1 || thumbsSize.height() < 1)
            return QVariant();
        // Each call paints a fresh pixmap from the cached thumbnail; no painted tile is kept.
        QPixmap pixmap(thumbsSize);
        pixmap.fill(Qt::white);
        {
            // The painter lives in its own scope so that it ends on the pixmap before the icon is
            // made from it.
            QPainter painter(&pixmap);
            drawFotoPreview(&painter, pixmap.rect(), righeStampa.at(index.row()));
        }
        return QIcon(pixmap);
    }
    return QVariant();
}

bool ArticoloStampaFotograficaFotoPrintModel::removeRows(int row, int count,
                                                        const QModelIndex &parent)
{
    // Example: with 5 rows, row 3 and count 3 reach index 6, past the end, so nothing is removed
    // and false is returned.
    if (row < 0 || count < 1 || row >= righeStampa.size() || row + count > righeStampa.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    // The rows are copied out before the erase so that their uses can be taken away afterwards.
    const QList<OrdiniLocal::OrdineRigaStampaLocal> removed = righeStampa.mid(row, count);
    righeStampa.erase(righeStampa.begin() + row, righeStampa.begin() + row + count);
    // The rows after the block moved up.
    m_rowsOfPath.clear();
    m_rowsOfPathStale = true;
    // All removed rows are uncounted before any cache is cleared, so the contains tests below see
    // only the rows that remain.
    for (const OrdiniLocal::OrdineRigaStampaLocal &riga : removed)
        countRow(riga, -1);
    // A file or a product of a removed row leaves the caches when no row left uses it, as if
    // the rows had gone one by one.
    for (const OrdiniLocal::OrdineRigaStampaLocal &riga : removed) {
        if (!m_pathUses.contains(riga.FilePath)) {
            forgetInvalidFile(riga.FilePath);
            m_images.remove(riga.FilePath);
            photoChecks.remove(riga.FilePath);
        }
        if (!m_stampaUses.contains(riga.IdStampa))
            stampeMap.remove(riga.IdStampa);
        // A removed file that failed to load loses that mark, so it gets another attempt if it is
        // added again.
        forgetFailedPath(riga.FilePath);
    }
    endRemoveRows();
    return true;
}

void ArticoloStampaFotograficaFotoPrintModel::removeAllRows()
{
    // With no rows, removeRows rejects row 0 and no removal is signalled.
    removeRows(0, rowCount(), QModelIndex());
}

void ArticoloStampaFotograficaFotoPrintModel::addStampa(OrdiniLocal::OrdineRigaStampaLocal riga)
{
    const int n = righeStampa.size();
    // The new row's number is n, the old size.
    beginInsertRows(QModelIndex(), n, n);
    righeStampa.append(riga);
    countRow(riga, 1);
    // n is larger than every row already listed, so appending keeps each list ascending, which
    // editStampa's lower_bound needs. A stale index is rebuilt whole on its next use instead.
    if (!m_rowsOfPathStale)
        m_rowsOfPath[riga.FilePath].append(n);
    endInsertRows();
    // A file added again gets a fresh thumbnail attempt, and is listed as missing if it is not
    // there.
    forgetFailedPath(riga.FilePath);
    noteInvalidFile(riga.FilePath);
    // Done last: if reading the product fails, the row is already inserted, counted and shown.
    addStampaLocalToStampeMap(riga.IdStampa);
}

void ArticoloStampaFotograficaFotoPrintModel::editStampa(OrdiniLocal::OrdineRigaStampaLocal riga,
                                                        const QModelIndex &index)
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0
        || index.row() >= righeStampa.size())
        return;
    // Paths and ids are kept before the row is overwritten, since the use counts and caches are
    // settled by the old values.
    const int row = index.row();
    const QString oldPath = righeStampa.at(row).FilePath;
    const int oldId = righeStampa.at(row).IdStampa;
    righeStampa[row] = riga;
    // Counts move only when the value changed; a row keeping its path keeps its one use.
    if (oldPath != riga.FilePath) {
        addUses(m_pathUses, oldPath, -1);
        addUses(m_pathUses, riga.FilePath, 1);
        if (!m_rowsOfPathStale) {
            QVector<int> &before = m_rowsOfPath[oldPath];
            // The lists are ascending, so the row is found by binary search. Example: rows [1, 4,
            // 7] of the old path become [1, 7] when row 4 is edited, and a new path's [2, 9]
            // becomes [2, 4, 9].
            const auto at = std::lower_bound(before.begin(), before.end(), row);
            if (at != before.end() && *at == row)
                before.erase(at);
            if (before.isEmpty())
                m_rowsOfPath.remove(oldPath);
            QVector<int> &after = m_rowsOfPath[riga.FilePath];
            after.insert(std::lower_bound(after.begin(), after.end(), row), row);
        }
    }
    if (oldId != riga.IdStampa) {
        addUses(m_stampaUses, oldId, -1);
        addUses(m_stampaUses, riga.IdStampa, 1);
    }
    // The cleanup runs after the counts are updated, so the old path and product leave the caches
    // only when no other row uses them; an unchanged path or id is still counted and stays.
    removeInvalidFileIfUnused(oldPath);
    removeStampaFromStampeMapIfUnused(oldId);
    removeThumbIfUnused(oldPath);
    forgetFailedPath(oldPath);
    forgetFailedPath(riga.FilePath);
    noteInvalidFile(riga.FilePath);
    // The repaint index is taken in column 0, whatever column the caller passed.
    const QModelIndex changed = this->index(index.row(), 0);
    try {
        addStampaLocalToStampeMap(riga.IdStampa);
    } catch (...) {
        // The new row is in place: it is shown before the caller hears of the failure.
        emit dataChanged(changed, changed);
        throw;
    }
    emit dataChanged(changed, changed);
}

QList<OrdiniLocal::OrdineRigaStampaLocal> ArticoloStampaFotograficaFotoPrintModel::stampe() const
{
    // A copy: editing the returned list leaves the model untouched.
    return righeStampa;
}

QFileInfo ArticoloStampaFotograficaFotoPrintModel::fileInfo(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= righeStampa.size())
        return QFileInfo();
    return QFileInfo(righeStampa.at(index.row()).FilePath);
}

QList<int> ArticoloStampaFotograficaFotoPrintModel::filePath2righeStampaIndex(const QString &path) const
{
    // Rows are matched on the exact path string. A path no row uses returns at once, without
    // rebuilding a stale index.
    if (!m_pathUses.contains(path))
        return QList<int>();
    return rowsOfPath(path).toList();
}

const QVector<int> &ArticoloStampaFotograficaFotoPrintModel::rowsOfPath(const QString &path) const
{
    // After a removal the whole index is rebuilt in one pass, listing each path's rows in
    // ascending order.
    if (m_rowsOfPathStale) {
        m_rowsOfPath.clear();
        for (int i = 0; i < righeStampa.size(); ++i)
            m_rowsOfPath[righeStampa.at(i).FilePath].append(i);
        m_rowsOfPathStale = false;
    }
    // The reference points into m_rowsOfPath (or to the static empty list), so it stays valid only
    // until that map next changes.
    static const QVector<int> none;
    const auto found = m_rowsOfPath.constFind(path);
    return found == m_rowsOfPath.constEnd() ? none : *found;
}

QList<int> ArticoloStampaFotograficaFotoPrintModel::idStampa2righeStampaIndex(int idStampa) const
{
    QList<int> rows;
    // Products no row uses skip the scan; otherwise every row is compared, since no index by
    // product is kept.
    if (!m_stampaUses.contains(idStampa))
        return rows;
    for (int i = 0; i < righeStampa.size(); ++i)
        if (righeStampa.at(i).IdStampa == idStampa)
            rows.append(i);
    return rows;
}

bool ArticoloStampaFotograficaFotoPrintModel::isValidFile(const QFileInfo &file) const
{
    // An empty path is never valid, even though QFileInfo of it is harmless.
    return !file.filePath().isEmpty() && file.exists() && file.isReadable();
}

bool ArticoloStampaFotograficaFotoPrintModel::isValidStampa(int idStampa) const
{
    // A product counts as valid only once it was read into stampeMap with an id of 1 or more.
    return idStampa >= 1 && !stampeMap.isEmpty() && stampeMap.contains(idStampa);
}

QList<QFileInfo> ArticoloStampaFotograficaFotoPrintModel::invalidFilesList() const
{
    return invalidFiles;
}

void ArticoloStampaFotograficaFotoPrintModel::invalidFileUpdate()
{
    // The old set is kept to find which paths changed state; the lists are then rebuilt from the
    // rows present now.
    const QSet<QString> before = m_invalidPaths;
    invalidFiles.clear();
    m_invalidPaths.clear();
    // Each path is asked of the disk once, however many rows show it.
    QSet<QString> tested;
    for (const auto &riga : qAsConst(righeStampa)) {
        if (tested.contains(riga.FilePath))
            continue;
        tested.insert(riga.FilePath);
        noteInvalidFile(riga.FilePath);
    }
    // A file gone since its row was painted shows as a missing file does when the order is
    // opened: the sign and the error text, the placeholder in place of its thumbnail; one that
    // came back loses the sign.
    for (const QString &path : qAsConst(tested)) {
        const QString absolute = absolutePathOf(path);
        const bool missing = m_invalidPaths.contains(absolute);
        // Only paths whose missing state changed are repainted; the rest keep their tiles.
        if (missing == before.contains(absolute))
            continue;
        // Dropping the thumbnail makes the tile paint the placeholder.
        if (missing)
            m_images.remove(path);
        for (int row : rowsOfPath(path)) {
            const QModelIndex changed = index(row, 0);
            emit dataChanged(changed, changed);
        }
    }
}

QList<OrdiniLocal::OrdineRigaStampaLocal> ArticoloStampaFotograficaFotoPrintModel::invalidStampeList() const
{
    QList<OrdiniLocal::OrdineRigaStampaLocal> rows;
    for (const auto &riga : righeStampa)
        if (!isValidStampa(riga.IdStampa))
            rows.append(riga);
    return rows;
}

void ArticoloStampaFotograficaFotoPrintModel::stampeMapUpdate()
{
    // Each used product is read again once, since the contains test in addStampaLocalToStampeMap
    // skips repeats.
    stampeMap.clear();
    for (const auto &riga : qAsConst(righeStampa))
        addStampaLocalToStampeMap(riga.IdStampa);
}

bool ArticoloStampaFotograficaFotoPrintModel::addStampaLocalToStampeMap(int idStampa)
{
    // Ids below 1 are never read; the caller is told false.
    if (idStampa < 1)
        return false;
    // Thousands of prints of one product read it once.
    if (stampeMap.contains(idStampa))
        return true;
    OrdiniLocal store;
    const OrdiniLocal::StampaLocal stampa = store.StampaLocalFromDb(idStampa);
    // The product is kept under the id the read returns, not the one asked for.
    if (!stampeMap.contains(stampa.id))
        stampeMap.insert(stampa.id, stampa);
    return true;
}

void ArticoloStampaFotograficaFotoPrintModel::removeStampaFromStampeMapIfUnused(int idStampa)
{
    // Only products that are in the map and no longer counted by any row are dropped.
    if (stampeMap.isEmpty() || !stampeMap.contains(idStampa))
        return;
    if (!m_stampaUses.contains(idStampa))
        stampeMap.remove(idStampa);
}

void ArticoloStampaFotograficaFotoPrintModel::removeInvalidFileIfUnused(const QString &path)
{
    // Nothing is done for a path that is not listed as missing or that a row still uses.
    if (invalidFiles.isEmpty() || !isInvalidFile(path))
        return;
    if (m_pathUses.contains(path))
        return;
    forgetInvalidFile(path);
}

void ArticoloStampaFotograficaFotoPrintModel::forgetInvalidFile(const QString &path)
{
    if (m_invalidPaths.isEmpty())
        return;
    // Missing files are keyed by absolute path, so a relative and an absolute spelling of one file
    // match.
    const QString key = absolutePathOf(path);
    if (!m_invalidPaths.remove(key))
        return;
    // The list is walked backwards so that removeAt does not shift an entry not yet compared.
    for (int i = invalidFiles.size() - 1; i >= 0; --i)
        if (invalidFiles.at(i).absoluteFilePath() == key)
            invalidFiles.removeAt(i);
}

void ArticoloStampaFotograficaFotoPrintModel::removeThumbIfUnused(const QString &path)
{
    if (m_images.isEmpty() || !m_images.contains(path))
        return;
    // The thumbnail stays while any row still shows the file.
    if (!m_pathUses.contains(path))
        m_images.remove(path);
}

qint64 ArticoloStampaFotograficaFotoPrintModel::totalFilesSize() const
{
    qint64 total = 0;
    // The sum of each row's FileSize, so a file shown by two rows counts twice.
    for (const auto &riga : righeStampa)
        total += riga.FileSize;
    return total;
}

QString ArticoloStampaFotograficaFotoPrintModel::totalFilesSizeString() const
{
    return fileSizeToString(double(totalFilesSize()));
}

QString ArticoloStampaFotograficaFotoPrintModel::fileSizeToString(double size) const
{
    // Negative sizes show as zero; the double is truncated to whole bytes.
    return KorvexGlobals::fileSizeToString(size > 0 ? quint64(size) : 0);
}

bool ArticoloStampaFotograficaFotoPrintModel::isLoadingThumbs() const
{
    return scalingWatcher->isRunning();
}

void ArticoloStampaFotograficaFotoPrintModel::loadThumbs(
    QSize selectedThumbsSize, QList<OrdiniLocal::OrdineRigaStampaLocal> righeStampaToProcess)
{
    // QSize(-1, -1) keeps the current thumbnail size.
    const QSize size = selectedThumbsSize == QSize(-1, -1) ? thumbsSize : selectedThumbsSize;
    // Cancelled jobs may still be reading a file; they hold their own path and box, and their
    // results are never applied.
    if (scalingWatcher->isRunning())
        scalingWatcher->cancel();
    filesToScale.clear();

    // An empty list means all rows.
    const QList<OrdiniLocal::OrdineRigaStampaLocal> &rows =
        righeStampaToProcess.isEmpty() ? righeStampa : righeStampaToProcess;
    // One job per file, also when several rows show it; the files already queued are looked
    // up in a set, not in the list, or a list of thousands of files costs their square.
    QSet<QString> queued;
    for (const auto &riga : rows) {
        if (riga.FilePath.isEmpty())
            continue;
        const QString path = absolutePathOf(riga.FilePath);
        // Files that are missing, already cached, failed before or already queued are skipped, so
        // a pass over the same rows after a finished batch queues nothing.
        if (isInvalidFile(path) || m_images.contains(path) || m_failedPaths.contains(path)
            || queued.contains(path))
            continue;
        queued.insert(path);
        filesToScale.append(path);
    }
    // With nothing to read, thumbsSize stays as it was even when a new size was asked for.
    if (filesToScale.isEmpty())
        return;

    thumbsSize = size;
    // The tile's frame and caption take 26 px across and 35 px down: 140x140 tiles read pictures
    // to fit 114x105.
    const QSize box(size.width() - 26, size.height() - 35);
    // The job is static and captures only the box by value, so it reads nothing of the model while
    // it runs on the thread pool.
    scalingWatcher->setFuture(QtConcurrent::mapped(
        filesToScale, std::function<ScaledPhoto(const QString &)>(
                          [box](const QString &path) { return scaleAndCheck(path, box); })));
}

ScaledPhoto ArticoloStampaFotograficaFotoPrintModel::scaleAndCheck(const QString &path, const QSize &box)
{
    // Runs on a worker thread: it only reads the file and returns its result for updateThumb to
    // store.
    ScaledPhoto result;
    result.info = scale(path, box);
    // A missing file keeps the default check, with no failure text.
    if (!QFileInfo::exists(path))
        return result;
    try {
        // A JPEG's data is read at its smallest scale; other files are decoded only where
        // Qt's reader gave no thumbnail (it has no word for a partial read).
        result.check = PrintImageRenderer::checkPhoto(path, false);
        if (result.check.readable && (result.check.header.jpeg || result.info.image.isNull()))
            result.check = PrintImageRenderer::checkPhoto(path, true);
    } catch (...) {
        // Any exception from the check leaves a default check rather than ending the job.
        result.check = PrintImageRenderer::PhotoCheck();
    }
    return result;
}

ResizedImageInfo ArticoloStampaFotograficaFotoPrintModel::scale(const QString &path, const QSize &box)
{
    ResizedImageInfo info;
    info.filePath = path;
    // A missing file gives only its path: null image, size unset.
    if (!QFileInfo::exists(path))
        return info;
    try {
        ResizedImageInfo read = imageUtility::loadResizedImageInfo(path, box);
        info.image = read.image;
        info.originalSize = read.originalSize;
        // Thumbnails of any other depth are converted to ARGB32 before they are stored.
        if (!info.image.isNull() && info.image.depth() != 32)
            info.image = info.image.convertToFormat(QImage::Format_ARGB32);
    } catch (...) {
        // Unreadable or undecodable: no thumbnail and no size.
        info.image = QImage();
        info.originalSize = QSize(-1, -1);
    }
    return info;
}

// Runs on the model's thread through the watcher, once per finished file.
void ArticoloStampaFotograficaFotoPrintModel::updateThumb(int index)
{
    const QFuture<ScaledPhoto> future = scalingWatcher->future();
    // A cancelled or replaced future may have no result at this index: such calls are ignored.
    if (index < 0 || !future.isResultReadyAt(index))
        return;
    const ScaledPhoto result = future.resultAt(index);
    const ResizedImageInfo &info = result.info;
    if (info.filePath.isEmpty())
        return;
    // The check is kept even for a file with no thumbnail, so its tile can say why it can't be
    // sent.
    photoChecks.insert(info.filePath, result.check);
    // The photo's size is kept only when the reader gave a valid one.
    if (info.originalSize.isValid())
        fileSizes.insert(info.filePath, info.originalSize);
    if (info.image.isNull()) {
        // A failed path is not queued again until forgetFailedPath clears it.
        m_failedPaths.insert(info.filePath);
        // Gone or unreadable since it was added: listed with the missing files, so that its
        // rows show the sign and the composer offers to replace it.
        if (m_pathUses.contains(info.filePath))
            noteInvalidFile(info.filePath);
    } else
        m_images.insert(info.filePath, info.image);
    // A file no row uses any more is still cached, but there is no tile to repaint.
    if (!m_pathUses.contains(info.filePath))
        return;
    for (int row : rowsOfPath(info.filePath)) {
        const QModelIndex changed = this->index(row, 0);
        emit dataChanged(changed, changed);
    }
}

void ArticoloStampaFotograficaFotoPrintModel::onImageScalingFinished()
{
    // Runs the next pass over all rows at the current size; cached, failed and missing files are
    // skipped, so the chain stops once no new file remains.
    loadThumbs();
}

OrdiniLocal::StampaLocal
ArticoloStampaFotograficaFotoPrintModel::stampaOf(const OrdiniLocal::OrdineRigaStampaLocal &riga) const
{
    // A product not read (or with id below 1) gives an empty initialised product; callers test its
    // id before using its format.
    if (isValidStampa(riga.IdStampa))
        return stampeMap.value(riga.IdStampa);
    OrdiniLocal::StampaLocal none;
    OrdiniLocal().initStampaLocal(none);
    return none;
}

bool ArticoloStampaFotograficaFotoPrintModel::isInvalidFile(const QString &path) const
{
    // Compared by absolute path, so any spelling of the file matches.
    return !m_invalidPaths.isEmpty() && m_invalidPaths.contains(absolutePathOf(path));
}

void ArticoloStampaFotograficaFotoPrintModel::noteInvalidFile(const QString &path)
{
    // Each absolute path is listed once; invalidFiles keeps the QFileInfo of the first spelling
    // seen.
    if (!isValidFile(QFileInfo(path)) && !isInvalidFile(path)) {
        invalidFiles.append(QFileInfo(path));
        m_invalidPaths.insert(absolutePathOf(path));
    }
}

void ArticoloStampaFotograficaFotoPrintModel::countRow(const OrdiniLocal::OrdineRigaStampaLocal &riga, int uses)
{
    // Both counts move together, once per row, so they always match the rows present.
    addUses(m_pathUses, riga.FilePath, uses);
    addUses(m_stampaUses, riga.IdStampa, uses);
}

void ArticoloStampaFotograficaFotoPrintModel::forgetFailedPath(const QString &path)
{
    // Failed paths are kept by absolute path, so any spelling clears the mark.
    if (!m_failedPaths.isEmpty())
        m_failedPaths.remove(absolutePathOf(path));
}

// ---- Painting and texts ----------------------------------------------------------------

bool ArticoloStampaFotograficaFotoPrintModel::isImageTooSmall(const QSize &imageSize,
                                                              const QSize &formatSize)
{
    // A size that is unknown or not positive on either side never counts as too small.
    if (imageSize.width() < 1 || imageSize.height() < 1 || formatSize.width() < 1
        || formatSize.height() < 1)
        return false;
    const bool imageLandscape = imageSize.width() >= imageSize.height();
    const bool formatLandscape = formatSize.width() >= formatSize.height();
    // Image and format of the same orientation are compared side by side, otherwise crosswise.
    // Example: format 1800x1200 and a 1500x2000 image: 1500 against 1200 and 2000 against 1800,
    // neither smaller, so not too small.
    if (imageLandscape == formatLandscape)
        return imageSize.width() < formatSize.width() || imageSize.height() < formatSize.height();
    return imageSize.width() < formatSize.height() || imageSize.height() < formatSize.width();
}

void ArticoloStampaFotograficaFotoPrintModel::drawFotoPreview(
    QPainter *painter, const QRect &rect, const OrdiniLocal::OrdineRigaStampaLocal &riga) const
{
    // The tile is a white border, a grey field inset 4 px with a white outline at 5 px, a picture
    // area inset 14 px (23 px at the bottom) and a caption line below it.
    const int l = rect.left();
    const int t = rect.top();
    const int r = rect.right();
    const int b = rect.bottom();

    painter->fillRect(rect, QColor(255, 255, 255));
    painter->fillRect(QRect(QPoint(l + 4, t + 4), QPoint(r - 4, b - 4)), QColor(170, 170, 170));
    QPen pen(QColor(255, 255, 255), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(QPoint(l + 5, t + 5), QPoint(r - 6, b - 6)));

    const QRect area(QPoint(l + 14, t + 14), QPoint(r - 14, b - 23));
    if (area.width() >= 1 && area.height() >= 1) {
        QImage picture;
        // No thumbnail yet (still loading, failed or missing) shows the placeholder instead.
        const auto thumb = m_images.constFind(riga.FilePath);
        if (thumb != m_images.constEnd()) {
            if (stampeMap.contains(riga.IdStampa)) {
                const OrdiniLocal::FormatoLocal &formato = stampeMap.value(riga.IdStampa).formato;
                // The format's colonna3 and colonna4 serve as the print's width and height.
                picture = getTransformedImage(thumb.value(), riga.Transformation,
                                              QSize(formato.colonna3, formato.colonna4),
                                              area.size(), riga.FilePath);
            }
            // A product without a format size can't shape the picture: it shows as it is.
            if (picture.isNull())
                picture = thumb.value();
        } else if (!placeholderImage.isNull()) {
            const QSize fitted = imageUtility::calculateThumbSize(placeholderImage.size(), area.size());
            picture = imageUtility::cheatScaled(fitted, placeholderImage);
        }
        if (!picture.isNull()) {
            // The picture is centred in the area; a smaller fitted image leaves grey around it.
            const float x = float(area.left()) + float(area.width() - picture.width()) / 2.0f;
            const float y = float(area.top()) + float(area.height() - picture.height()) / 2.0f;
            painter->drawImage(QPointF(double(x), double(y)), picture);
        }
    }

    // The caption is the description, a bar and the copies, e.g. "foto | 3", cut in the middle
    // when too wide.
    const QString caption = riga.Descrizione + QStringLiteral(" | %1").arg(riga.Qta);
    pen.setColor(Qt::black);
    painter->setPen(pen);
    QFont font = painter->font();
    // One point smaller than the painter's font, plain.
    if (font.pointSize() > 1)
        font = QFont(font.family(), font.pointSize() - 1);
    font.setBold(false);
    font.setItalic(false);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    // The caption starts 18 px above the tile's bottom edge, inside the 23 px left below the area.
    const QRect captionBox(area.left(), b - 18, qMax(area.width(), 0), metrics.height());
    painter->drawText(captionBox, Qt::AlignLeft | Qt::AlignTop,
                      metrics.elidedText(caption, Qt::ElideMiddle, captionBox.width()));

    // The sign, 32x32 at the top left, shows when getErrorStrings gives any text, the same texts
    // the tooltip lists.
    if (!getErrorStrings(riga).isEmpty() && !warningImage.isNull())
        painter->drawImage(QRect(l + 6, t + 6, 32, 32), warningImage);
}

QImage ArticoloStampaFotograficaFotoPrintModel::getTransformedImage(
    QImage image, const OrdiniLocal::StampaLocalTransformation &transformation, QSize printSize,
    QSize box, const QString &path)
{
    if (image.isNull())
        return image;
    // The print shape is turned to the box's orientation and fitted into it, giving the size of
    // the shaped picture.
    const QSize target = imageUtility::calculateThumbSize(turnedTo(printSize, box), box);
    // Type 1 fits the whole picture into the print shape on white; a type other than 1 or 2
    // returns the picture unshaped.
    if (transformation.Type == 1)
        return imageUtility::generateAdjustedThumb(image, target, Qt::white, false);
    if (transformation.Type != 2)
        return image;
    if (target.isEmpty())
        return QImage();

    const QSize s = imageUtility::calculateThumbSize(image.size(), target);
    // A thumbnail smaller than the target on either side is first scaled to fit it, quickly and
    // without smoothing, when that fit changes its size.
    if ((image.width() < target.width() || image.height() < target.height())
        && (s.width() != image.width() || s.height() < image.height()) && !s.isEmpty())
        image = image.scaled(s, Qt::IgnoreAspectRatio, Qt::FastTransformation);

    QRect crop;
    const QRectF &chosen = transformation.CropRect;
    // The chosen crop is in the photo's own pixels; a zero-sized rectangle means none was chosen.
    if (chosen.width() != 0 || chosen.height() != 0) {
        // The full size comes from the thumbnail job's cache, otherwise it is read from the file.
        QSize full = fileSizes.value(path, QSize(-1, -1));
        if (!fileSizes.contains(path))
            full = imageUtility::getImageSize(path);
        // Each value is rounded half up, e.g. 10.5 becomes 11.
        const QRect rounded(roundHalfUp(chosen.x()), roundHalfUp(chosen.y()),
                            roundHalfUp(chosen.width()), roundHalfUp(chosen.height()));
        // An unknown full size or an empty crop can't be rescaled: the centred crop stands in.
        if (full.width() >= 1 && full.height() >= 1 && rounded.width() >= 1 && rounded.height() >= 1)
            crop = imageUtility::calculateCropRect(rounded, image.size(), full);
    }
    // With no usable chosen crop, the crop is taken from the target's proportions inside the
    // picture.
    if (crop.width() < 1 || crop.height() < 1)
        crop = imageUtility::calculateCropRect(image.size(), target);
    return imageUtility::generateCroppedThumb(image, target, crop, Qt::white, true);
}

QStringList ArticoloStampaFotograficaFotoPrintModel::getErrorStrings(
    const OrdiniLocal::OrdineRigaStampaLocal &riga) const
{
    // Texts are added in order: missing file, unavailable product, too small, unsendable or
    // damaged, then over a limit.
    QStringList errors;
    if (isInvalidFile(riga.FilePath))
        errors << tr("Il file non esiste, fai doppio click per sostituirlo");
    if (!isValidStampa(riga.IdStampa))
        errors << tr("Le impostazioni di stampa scelte non sono attualmente disponibili, "
                     "reimpostare il formato e la carta per continuare");
    const OrdiniLocal::StampaLocal stampa = stampaOf(riga);
    // A photo that cannot be read is neither printed nor resized: only the header gave its size.
    const QString unsendable = unsendableReason(riga);
    // The too-small text needs a read product, a sendable photo and a known size: with no cached
    // size the empty QSize never counts as too small.
    if (stampa.id >= 1 && unsendable.isEmpty()
        && isImageTooSmall(fileSizes.value(riga.FilePath),
                           QSize(stampa.formato.colonna3, stampa.formato.colonna4)))
        errors << tr("La stampa non è ottimale. Le dimensioni dell'immagine originale sono "
                     "inferiori a quelle del formato sclelto, quindi l'immagine verrà "
                     "ridimensionata.");
    // What the look at the file's data found (known once its thumbnail job is done).
    const auto checked = photoChecks.constFind(absolutePathOf(riga.FilePath));
    // A missing file gets only the first text: its check results, if any, are not shown.
    if (checked != photoChecks.constEnd() && !isInvalidFile(riga.FilePath)) {
        const PrintImageRenderer::PhotoCheck &check = *checked;
        if (!unsendable.isEmpty()) {
            errors << unsendable + QLatin1Char(' ')
                          + tr("La stampa non si potrà inviare: sostituisci la foto o rimuovi la stampa.");
        } else if (!check.damage.isEmpty()) {
            errors << tr("Immagine danneggiata o incompleta: verrà stampata così come si legge, come la mostrano "
                         "i visualizzatori di immagini (motivo: %1).")
                          .arg(check.damage);
        }
        // Limits are checked only on a readable photo with a known product, with the row's fit or
        // crop, format size and resolution.
        if (check.readable && stampa.id >= 1) {
            PrintImageRenderer::Job job;
            job.imagePath = riga.FilePath;
            job.transformationType = riga.Transformation.Type;
            job.cropRect = riga.Transformation.CropRect;
            job.formatSize = QSize(stampa.formato.colonna3, stampa.formato.colonna4);
            job.dpi = stampa.formato.colonna5;
            const QString limit = PrintImageRenderer::limitProblem(job, check.header);
            if (!limit.isEmpty())
                errors << limit;
        }
    }
    return errors;
}

QString ArticoloStampaFotograficaFotoPrintModel::unsendableReason(const OrdiniLocal::OrdineRigaStampaLocal &riga) const
{
    // A missing file already has its own text, so this gives nothing for it. A file not checked
    // yet gives an empty failure.
    if (isInvalidFile(riga.FilePath))
        return QString();
    return photoChecks.value(absolutePathOf(riga.FilePath)).failure;
}

QString ArticoloStampaFotograficaFotoPrintModel::generateItemTooltip(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0
        || index.row() >= righeStampa.size())
        return QString();
    const OrdiniLocal::OrdineRigaStampaLocal &riga = righeStampa.at(index.row());
    const OrdiniLocal::StampaLocal stampa = stampaOf(riga);
    const QFileInfo file(riga.FilePath);
    // An unknown size reads as -1 and shows as 0 px.
    const QSize size = fileSizes.value(riga.FilePath, QSize(-1, -1));
    const int dpi = stampa.formato.colonna5;

    QString dimensions;
    // Example: 3000 px at 300 dpi is about 25.4 cm, shown as 25 since int() truncates.
    if (dpi != 0) {
        dimensions = QStringLiteral("%1x%2 cm")
                         .arg(int(imageUtility::pixelsToCm(size.width(), dpi)))
                         .arg(int(imageUtility::pixelsToCm(size.height(), dpi)));
    } else {
        // No resolution, no physical size: the pixels stand in.
        dimensions = QStringLiteral("%1x%2 px").arg(qMax(size.width(), 0)).arg(qMax(size.height(), 0));
    }

    auto line = [](const QString &label, const char *tail) {
        return QStringLiteral("<i>") + label + QStringLiteral("</i>") + QLatin1String(tail);
    };
    // One arg() for every placeholder: a "%3" inside a name is text, not a placeholder.
    QString text = (line(tr("Formato"), ": %1<br />") + line(tr("Carta"), ": %2<br />")
                    + line(tr("Nome"), ": %3<br />") + line(tr("Percorso"), ": %4<br />")
                    + line(tr("Dimensioni immagine"), ": %5 a %6 dpi<br />")
                    + line(tr("Dimensione file"), ": %7"))
                       .arg(riga.FormatoDesc.toHtmlEscaped(), riga.CartaDesc.toHtmlEscaped(),
                            file.fileName().toHtmlEscaped(),
                            file.absoluteFilePath().toHtmlEscaped(), dimensions,
                            QString::number(dpi), fileSizeToString(double(file.size())));
    // Error texts name files and quote the image library: text, not markup.
    for (const QString &error : getErrorStrings(riga))
        text = QStringLiteral("<h4>") + error.toHtmlEscaped() + QStringLiteral("</h4>") + text;
    return text;
}

QString ArticoloStampaFotograficaFotoPrintModel::accessibleText(
    const OrdiniLocal::OrdineRigaStampaLocal &riga) const
{
    // What the tooltip shows, without its markup: the file's name, format and paper (the
    // product's description when the row has neither), then copies and fit or crop, then the
    // tooltip's error texts in their own order.
    QStringList parts;
    const QString name = QFileInfo(riga.FilePath).fileName();
    if (!name.isEmpty())
        parts << name;
    QStringList product;
    // Blank format or paper descriptions are left out, the others trimmed and joined by a space.
    for (const QString &text : {riga.FormatoDesc, riga.CartaDesc}) {
        if (!text.trimmed().isEmpty())
            product << text.trimmed();
    }
    if (product.isEmpty() && !riga.Descrizione.trimmed().isEmpty())
        product << riga.Descrizione.trimmed();
    if (!product.isEmpty())
        parts << product.join(QLatin1Char(' '));
    // Example: "foto.jpg, 10x15 Lucida, 2 copie, ritaglio", then any error texts after semicolons.
    parts << (riga.Qta == 1 ? tr("1 copia") : tr("%1 copie").arg(riga.Qta));
    if (riga.Transformation.Type == 1)
        parts << tr("adattamento");
    else if (riga.Transformation.Type == 2)
        parts << tr("ritaglio");
    QString text = parts.join(QStringLiteral(", "));
    for (const QString &error : getErrorStrings(riga))
        text += QStringLiteral("; ") + error;
    return text;
}

QString ArticoloStampaFotograficaFotoPrintModel::accessibleDescription(
    const OrdiniLocal::OrdineRigaStampaLocal &riga) const
{
    // The absolute path with the platform's separators; empty for a row without a file.
    return riga.FilePath.isEmpty() ? QString()
                                   : QDir::toNativeSeparators(QFileInfo(riga.FilePath).absoluteFilePath());
}
