/*
 * Keeps the files of an order as QFileInfo rows and shows them in three columns: name, path and
 * size, with an icon and a tooltip that tell whether each file is still on disk. Rows come in
 * through addFile, addFiles and dropMimeData, which pass every candidate through admit. admit
 * refuses anything that is not an existing file and anything already listed, either at the same
 * absolute path or with the same FileIdentity key, and the refusals go out through filesRefused.
 * indexPath and unindexPath keep three indexes in step with fileInfoList: a count of rows per
 * absolute path, the key each path had when it was listed, and a multi-map from key to paths.
 * Presence and size are read again from disk by onDisk on every query, not taken from the stored
 * records.
 */
#include "articoloinviofileitemmodel.h"

#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include "korvexglobals.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Returns the state exactly as constructed when the path is empty or cannot be read, so callers
// treat such a file like one that is gone.
ArticoloInvioFileItemModel::OnDisk ArticoloInvioFileItemModel::onDisk(const QFileInfo &file)
{
    OnDisk state;
    const QString path = file.absoluteFilePath();
    if (path.isEmpty())
        return state;
#ifdef Q_OS_UNIX
    // One look at the disk, without a file record's own work: the counters ask it for every
    // file of the list.
    struct stat buffer;
    // stat follows symbolic links, so a link reports the kind and size of its target.
    if (::stat(QFile::encodeName(path).constData(), &buffer) != 0)
        return state;
    state.exists = true;
    state.folder = S_ISDIR(buffer.st_mode);
    state.size = quint64(buffer.st_size);
#else
    // A new record of the path: an entry keeps the answers it read when it was made, and a
    // refreshed copy of it does not always read them again.
    const QFileInfo now(path);
    state.exists = now.exists();
    if (state.exists) {
        state.folder = now.isDir();
        state.size = quint64(now.size());
    }
#endif
    return state;
}

ArticoloInvioFileItemModel::ArticoloInvioFileItemModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Registered so the refusal list can be carried in QVariant and in queued signal connections.
    qRegisterMetaType<QList<FileIdentity::RefusedFile>>();
    headerLabels << tr("Nome") << tr("Percorso") << tr("Dimensione");
}

QModelIndex ArticoloInvioFileItemModel::index(int row, int column, const QModelIndex &parent) const
{
    return QAbstractListModel::index(row, column, parent);
}

int ArticoloInvioFileItemModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : fileInfoList.size();
}

int ArticoloInvioFileItemModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : headerLabels.size();
}

QVariant ArticoloInvioFileItemModel::data(const QModelIndex &index, int role) const
{
    // Indexes of other models, or rows past the end after a removal, give an empty value.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.model() != this
        || index.row() >= fileInfoList.size())
        return QVariant();
    const QFileInfo &file = fileInfoList.at(index.row());

    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return file.fileName();
        case 1:
            return file.absoluteFilePath();
        case 2:
            // The size is read from disk each time the cell is painted, so a file that grew shows
            // its new size.
            return fileSizeToString(onDisk(file).size);
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        // Made once: an icon keeps its scaled pictures, which painting thousands of rows reuses.
        if (m_presentIcon.isNull()) {
            m_presentIcon = QIcon(QPixmap(QStringLiteral(":/Resource/256x256/file.png")));
            m_brokenIcon = QIcon(QPixmap(QStringLiteral(":/Resource/128x128/broken-file-access.png")));
        }
        return onDisk(file).exists ? m_presentIcon : m_brokenIcon;
    case Qt::ToolTipRole: {
        if (file.filePath().isEmpty())
            return QVariant();
        // Names and paths are text, not markup: a file named a<b>.txt shows as it is.
        const QString name = file.fileName().toHtmlEscaped();
        const QString path = file.absoluteFilePath().toHtmlEscaped();
        const QString nome = QStringLiteral("<i>") + tr("Nome") + QStringLiteral("</i>");
        const QString percorso = QStringLiteral("<i>") + tr("Percorso") + QStringLiteral("</i>");
        const QString dimensione = QStringLiteral("<i>") + tr("Dimensione") + QStringLiteral("</i>");
        const OnDisk state = onDisk(file);
        if (state.exists) {
            return (nome + QStringLiteral(": %1<br />") + percorso + QStringLiteral(": %2<br />") + dimensione
                    + QStringLiteral(": %3"))
                .arg(name, path, fileSizeToString(state.size));
        }
        // A missing file gets a heading that asks for a double click, and a size of "--".
        return (QStringLiteral("<h4>%1</h4>") + nome + QStringLiteral(": %2<br />") + percorso
                + QStringLiteral(": %3<br />") + dimensione + QStringLiteral(": %4"))
            .arg(tr("Il file non esiste, fai doppio click per sostituirlo"), name, path, QStringLiteral("--"));
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

bool ArticoloInvioFileItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= fileInfoList.size())
        return false;
    if (role != Qt::EditRole)
        return false;
    const QString path = value.toString();
    // Only an existing regular file is accepted; anything else leaves the row as it was and
    // returns false.
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    if (!file.isFile() || !file.exists())
        return false;

    // The old path is unindexed before it is overwritten, and the new one indexed, so the path
    // counts keep matching the rows.
    beginResetModel();
    unindexPath(fileInfoList.at(index.row()));
    fileInfoList[index.row()] = file;
    indexPath(file);
    endResetModel();
    emit dataChanged(index, index, QVector<int>());
    return true;
}

QVariant ArticoloInvioFileItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < headerLabels.size() ? QVariant(headerLabels.at(section)) : QVariant();
    // Vertical headers count from 1: row 0 shows "1".
    return QStringLiteral("%1").arg(section + 1);
}

QStringList ArticoloInvioFileItemModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *ArticoloInvioFileItemModel::mimeData(const QModelIndexList &indexes) const
{
    // The caller owns the returned object, as Qt's drag code expects.
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QModelIndex &index : indexes) {
        if (index.row() >= 0 && index.row() < fileInfoList.size())
            urls.append(QUrl::fromLocalFile(fileInfoList.at(index.row()).absoluteFilePath()));
    }
    data->setUrls(urls);
    return data;
}

bool ArticoloInvioFileItemModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                              const QModelIndex &)
{
    // Qt's convention: an ignored drop is accepted with nothing done.
    if (action == Qt::IgnoreAction)
        return true;
    if (!data || !data->hasUrls())
        return false;
    // One addition: the files it leaves out are reported once, together.
    QList<QFileInfo> files;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        // A URL that is not a local file gives an empty path and is dropped without a report.
        if (!path.isEmpty())
            files.append(QFileInfo(path));
    }
    // Row, column and parent of the drop are not used: dropped files always go to the end of the
    // list.
    addFiles(files);
    return true;
}

bool ArticoloInvioFileItemModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // row may equal the size, which appends. The new rows are empty records, and indexPath leaves
    // them out of the indexes until setData fills them.
    if (row < 0 || row > fileInfoList.size() || count < 1)
        return false;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i)
        fileInfoList.insert(row, QFileInfo());
    endInsertRows();
    return true;
}

bool ArticoloInvioFileItemModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // A range running past the end is refused whole: with 3 rows, row 2 and count 2 returns false.
    if (row < 0 || count <= 0 || row >= fileInfoList.size() || row + count > fileInfoList.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    // Unindexed before erasing, while the records are still there to give their paths.
    for (int i = row; i < row + count; ++i)
        unindexPath(fileInfoList.at(i));
    fileInfoList.erase(fileInfoList.begin() + row, fileInfoList.begin() + row + count);
    endRemoveRows();
    // Every remaining cell is announced, since the rows after the removed ones have moved.
    notifyAllCells();
    return true;
}

Qt::ItemFlags ArticoloInvioFileItemModel::flags(const QModelIndex &index) const
{
    // The empty area under the rows also takes drops.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QString ArticoloInvioFileItemModel::listedAs(const QString &path, const QString &key) const
{
    // A path listed exactly as given matches without reading the disk.
    if (m_paths.contains(path))
        return path;
    // A file with no key, such as one that is not on disk, can only match by path.
    if (key.isEmpty())
        return QString();
    // The identity a listed path had when it entered: asked again, since a file replaced at
    // that path (or removed, its number given to another file) is no longer the same file.
    for (auto it = m_pathsOfKey.constFind(key); it != m_pathsOfKey.constEnd() && it.key() == key; ++it) {
        if (FileIdentity::key(it.value()) == key)
            return it.value();
    }
    return QString();
}

QString ArticoloInvioFileItemModel::sameFileListed(const QString &path) const
{
    // A relative path is resolved against the current directory before both lookups.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return listedAs(absolute, FileIdentity::key(absolute));
}

QFileInfo ArticoloInvioFileItemModel::admit(const QFileInfo &given, QList<FileIdentity::RefusedFile> *refused) const
{
    // Read the disk once for the tests below and for the counters later.
    QFileInfo file(given);
    // Switched on only when it is off: setting it copies the record, for every file added.
    if (!file.caching())
        file.setCaching(true);
    const QString path = file.absoluteFilePath();
    if (!file.isFile() || !file.exists()) {
        qDebug().noquote() << QStringLiteral("File Skipped (Not File/Not Exist): ") + path;
        // A folder is no file to send; a file that is gone is told.
        if (refused && !path.isEmpty() && !file.isDir())
            refused->append({path, QString()});
        return QFileInfo();
    }
    // The same file as the file system sees it, however the path spells it.
    const QString listed = listedAs(path, FileIdentity::key(path));
    if (!listed.isEmpty()) {
        qDebug().noquote() << QStringLiteral("File Skipped (Exists): ") + path;
        // The listed spelling goes with the refusal, so the box can show which entry it clashes
        // with.
        if (refused)
            refused->append({path, listed});
        return QFileInfo();
    }
    qDebug().noquote() << QStringLiteral("File Added: ") + path;
    // An absolute record is kept as it is, with what it has read of the disk.
    return file.isAbsolute() ? file : QFileInfo(path);
}

void ArticoloInvioFileItemModel::addFile(QFileInfo file)
{
    QList<FileIdentity::RefusedFile> refused;
    const QFileInfo admitted = admit(file, &refused);
    // An empty record is admit's sign of a refusal.
    if (admitted.filePath().isEmpty()) {
        if (!refused.isEmpty())
            emit filesRefused(refused);
        return;
    }
    // The row goes in empty and setData fills it, checking the file again and indexing its path.
    insertRows(rowCount(), 1);
    setData(index(rowCount() - 1, 0), admitted.absoluteFilePath(), Qt::EditRole);
}

void ArticoloInvioFileItemModel::addFiles(const QList<QFileInfo> &files)
{
    QList<QFileInfo> admitted;
    QList<FileIdentity::RefusedFile> refused;
    for (const QFileInfo &file : files) {
        QFileInfo entry = admit(file, &refused);
        if (entry.filePath().isEmpty())
            continue;
        // Indexed inside the loop, so a file given twice in one batch is admitted once and its
        // second copy is refused against the first.
        indexPath(entry);
        admitted.append(entry);
    }
    if (!admitted.isEmpty()) {
        // All admitted files go in with one insertion at the end, followed by a reset so every
        // view reads the rows again.
        const int first = fileInfoList.size();
        beginInsertRows(QModelIndex(), first, first + admitted.size() - 1);
        fileInfoList.append(admitted);
        endInsertRows();
        beginResetModel();
        endResetModel();
        emit dataChanged(index(first, 0), index(fileInfoList.size() - 1, 0), QVector<int>());
    }
    if (!refused.isEmpty())
        emit filesRefused(refused);
}

void ArticoloInvioFileItemModel::setFileList(QList<QFileInfo> list)
{
    beginResetModel();
    // Taken as given, without admit: duplicates and missing files stay. The indexes are rebuilt
    // from scratch, with duplicate paths counted.
    fileInfoList = list;
    m_paths.clear();
    m_keyOfPath.clear();
    m_pathsOfKey.clear();
    for (const QFileInfo &file : qAsConst(fileInfoList))
        indexPath(file);
    endResetModel();
    notifyAllCells();
}

QList<QFileInfo> ArticoloInvioFileItemModel::fileList() const
{
    return fileInfoList;
}

QFileInfo ArticoloInvioFileItemModel::fileInfo(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= fileInfoList.size())
        return QFileInfo();
    return fileInfoList.at(index.row());
}

QFileInfo ArticoloInvioFileItemModel::fileInfo(const QString &path) const
{
    const QFileInfo wanted(path);
    // Compares with QFileInfo equality and returns an empty record when no row matches.
    for (const QFileInfo &file : fileInfoList) {
        if (file == wanted)
            return file;
    }
    return QFileInfo();
}

QModelIndex ArticoloInvioFileItemModel::index(QFileInfo &file) const
{
    const QString path = file.absoluteFilePath();
    // The first row with the same absolute path wins.
    for (int row = 0; row < fileInfoList.size(); ++row) {
        if (fileInfoList.at(row).absoluteFilePath() == path)
            return index(row, 0);
    }
    return QModelIndex();
}

bool ArticoloInvioFileItemModel::removeItem(QFileInfo file)
{
    const QString path = file.absoluteFilePath();
    bool found = false;
    // Walking backward keeps the rows still to visit in place as rows are removed; every row with
    // the path goes.
    for (int row = fileInfoList.size() - 1; row >= 0; --row) {
        if (fileInfoList.at(row).absoluteFilePath() == path) {
            removeRows(row, 1);
            found = true;
        }
    }
    return found;
}

QList<QFileInfo> ArticoloInvioFileItemModel::invalidFilesList() const
{
    QList<QFileInfo> invalid;
    for (const QFileInfo &file : fileInfoList) {
        if (onDisk(file).missing())
            invalid.append(file);
    }
    return invalid;
}

quint64 ArticoloInvioFileItemModel::totalFilesSize() const
{
    quint64 total = 0;
    // A missing file adds the size of an unread state.
    for (const QFileInfo &file : fileInfoList)
        total += onDisk(file).size;
    return total;
}

QString ArticoloInvioFileItemModel::totalFilesSizeToString() const
{
    return fileSizeToString(totalFilesSize());
}

QString ArticoloInvioFileItemModel::fileSizeToString(unsigned long long size) const
{
    return KorvexGlobals::fileSizeToString(quint64(size));
}

// One pass over the disk for both counters; a null pointer skips that output.
void ArticoloInvioFileItemModel::status(quint64 *totalSize, int *invalidCount) const
{
    quint64 total = 0;
    int invalid = 0;
    for (const QFileInfo &file : fileInfoList) {
        const OnDisk state = onDisk(file);
        total += state.size;
        if (state.missing())
            ++invalid;
    }
    if (totalSize)
        *totalSize = total;
    if (invalidCount)
        *invalidCount = invalid;
}

void ArticoloInvioFileItemModel::ResetModel()
{
    beginResetModel();
    endResetModel();
}

Qt::DropActions ArticoloInvioFileItemModel::supportedDropActions()
{
    return Qt::DropActions(Qt::ActionMask | Qt::TargetMoveAction);
}

void ArticoloInvioFileItemModel::indexPath(const QFileInfo &file)
{
    if (file.filePath().isEmpty())
        return;
    const QString path = file.absoluteFilePath();
    // Only the first row with a path records its key; a later duplicate only raises the count.
    if (++m_paths[path] > 1)
        return;
    // A file that is not there has no identity: its path alone stands for it.
    const QString key = FileIdentity::key(path);
    // The key is stored even when empty, so unindexPath can take it back without reading the disk.
    m_keyOfPath.insert(path, key);
    if (!key.isEmpty())
        m_pathsOfKey.insert(key, path);
}

void ArticoloInvioFileItemModel::unindexPath(const QFileInfo &file)
{
    if (file.filePath().isEmpty())
        return;
    const QString path = file.absoluteFilePath();
    const auto it = m_paths.find(path);
    // The path and its key are dropped only when the last row with that path leaves.
    if (it == m_paths.end() || --it.value() > 0)
        return;
    m_paths.erase(it);
    // The key recorded at listing time is used, not a fresh one, because the file may have changed
    // since; only that key and path pair is removed.
    const QString key = m_keyOfPath.take(path);
    if (!key.isEmpty())
        m_pathsOfKey.remove(key, path);
}

// Over the cells that exist: an empty list has none to name.
void ArticoloInvioFileItemModel::notifyAllCells()
{
    if (!fileInfoList.isEmpty())
        emit dataChanged(index(0, 0), index(fileInfoList.size() - 1, columnCount() - 1));
}
