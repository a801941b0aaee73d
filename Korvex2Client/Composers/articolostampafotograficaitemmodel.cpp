/*
 * Keeps a list of QFileInfo entries for the chosen image files and shows each as a row of name,
 * absolute path and size. New files come through addFile or a drop and pass through admit, which
 * refuses missing files and files already listed. It then appends an empty row with insertRows and
 * fills it with setData, which tests the file again. Each addition collects what it left out and
 * emits filesRefused once.
 */
#include "articolostampafotograficaitemmodel.h"

#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include "korvexglobals.h"

namespace {

QString fileAbsolutePath(const QFileInfo &file)
{
    // An entry without a path (made by insertRows) has no absolute path either.
    return file.filePath().isEmpty() ? QString() : file.absoluteFilePath();
}

} // namespace

ArticoloStampaFotograficaItemModel::ArticoloStampaFotograficaItemModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Registered so that filesRefused can carry its list across a queued connection.
    qRegisterMetaType<QList<FileIdentity::RefusedFile>>();
    // columnCount and headerData both read this list, so a fourth header would add a fourth
    // column.
    m_headers << tr("Nome") << tr("Percorso") << tr("Dimensione");
}

int ArticoloStampaFotograficaItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_files.size();
}

int ArticoloStampaFotograficaItemModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_headers.size();
}

QVariant ArticoloStampaFotograficaItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < m_headers.size())
            return m_headers.at(section);
        return QVariant();
    }
    // Vertical headers number rows from 1: section 0 reads "1".
    return QStringLiteral("%1").arg(section + 1);
}

Qt::ItemFlags ArticoloStampaFotograficaItemModel::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    if (index.isValid())
        return base | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // The root is a drop target too, so files can be dropped on the empty part of the view.
    return base | Qt::ItemIsDropEnabled;
}

QVariant ArticoloStampaFotograficaItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_files.size())
        return QVariant();
    const QFileInfo &file = m_files.at(index.row());
    const QString path = fileAbsolutePath(file);

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case 0:
            return file.fileName();
        case 1:
            return path;
        case 2:
            // A negative size is shown as 0 bytes.
            return fileSizeToString(quint64(qMax<qint64>(0, file.size())));
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        if (path.isEmpty() || !file.exists())
            return QIcon(QPixmap(QStringLiteral(":/Resource/128x128/broken-file-access.png")));
        return QIcon(QPixmap(QStringLiteral(":/Resource/256x256/file.png")));
    case Qt::ToolTipRole: {
        if (path.isEmpty())
            return QVariant();
        // Names and paths are text, not markup.
        const QString name = file.fileName().toHtmlEscaped();
        const QString escapedPath = path.toHtmlEscaped();
        if (file.exists()) {
            return QString(QStringLiteral("<i>") + tr("Nome") + QStringLiteral("</i>: %1<br /><i>") + tr("Percorso")
                           + QStringLiteral("</i>: %2<br /><i>") + tr("Dimensione") + QStringLiteral("</i>: %3"))
                .arg(name, escapedPath, fileSizeToString(quint64(qMax<qint64>(0, file.size()))));
        }
        // For a missing file, a heading asking for a double click comes first, and the size reads
        // "--".
        return QString(QStringLiteral("<h4>%1</h4><i>") + tr("Nome") + QStringLiteral("</i>: %2<br /><i>")
                       + tr("Percorso") + QStringLiteral("</i>: %3<br /><i>") + tr("Dimensione")
                       + QStringLiteral("</i>: %4"))
            .arg(tr("Il file non esiste, fai doppio click per sostituirlo").toHtmlEscaped(), name, escapedPath,
                 tr("--"));
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

bool ArticoloStampaFotograficaItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_files.size())
        return false;
    const QString path = value.toString();
    const QFileInfo file(path);
    // Only an existing regular file is accepted; a folder or an empty string leaves the entry
    // unchanged and returns false.
    if (path.isEmpty() || !file.isFile() || !file.exists())
        return false;
    if (role != Qt::EditRole)
        return false;
    // The reset makes views re-read every row, not just the edited one; dataChanged then also
    // announces the edited cell.
    beginResetModel();
    m_files[index.row()] = QFileInfo(path);
    endResetModel();
    emit dataChanged(index, index);
    return true;
}

bool ArticoloStampaFotograficaItemModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // row may equal the size, which appends; entries are empty until setData fills them.
    if (parent.isValid() || row < 0 || row > m_files.size() || count < 1)
        return false;
    beginInsertRows(parent, row, row + count - 1);
    for (int k = 0; k < count; ++k)
        m_files.insert(row, QFileInfo());
    endInsertRows();
    return true;
}

bool ArticoloStampaFotograficaItemModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // parent is not tested here; a range that runs past the end is refused as a whole.
    if (row < 0 || count < 1 || row >= m_files.size() || row + count > m_files.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    m_files.erase(m_files.begin() + row, m_files.begin() + row + count);
    endRemoveRows();
    // Every remaining row is announced as changed after the removal.
    allDataChanged();
    return true;
}

void ArticoloStampaFotograficaItemModel::allDataChanged()
{
    // Only a table with rows has corners to name.
    if (m_files.isEmpty())
        return;
    // Spans every cell: with 4 files, rows 0 to 3 and columns 0 to 2.
    emit dataChanged(index(0, 0), index(m_files.size() - 1, m_headers.size() - 1));
}

QStringList ArticoloStampaFotograficaItemModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *ArticoloStampaFotograficaItemModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex &index : indexes) {
        if (index.row() < 0 || index.row() >= m_files.size())
            continue;
        // Each index in the list gives its own URL.
        urls << QUrl::fromLocalFile(m_files.at(index.row()).absoluteFilePath());
    }
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

bool ArticoloStampaFotograficaItemModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                                      int column, const QModelIndex &parent)
{
    Q_UNUSED(row)
    Q_UNUSED(column)
    Q_UNUSED(parent)
    if (action == Qt::IgnoreAction)
        return true;
    if (!data || !data->hasUrls())
        return false;
    // One addition: what it leaves out is reported once, together.
    QList<FileIdentity::RefusedFile> refused;
    const QList<QUrl> urls = data->urls();
    // The drop position is not used: every accepted file goes to the end, in the order of the
    // URLs.
    for (const QUrl &url : urls)
        admit(QFileInfo(url.toLocalFile()), &refused);
    if (!refused.isEmpty())
        emit filesRefused(refused);
    // True even when every file was refused; the refusals go out through filesRefused.
    return true;
}

Qt::DropActions ArticoloStampaFotograficaItemModel::supportedDropActions() const
{
    // All three actions lead to the same addition; none moves or links the file on disk.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

void ArticoloStampaFotograficaItemModel::addFile(QFileInfo file)
{
    QList<FileIdentity::RefusedFile> refused;
    admit(file, &refused);
    if (!refused.isEmpty())
        emit filesRefused(refused);
}

void ArticoloStampaFotograficaItemModel::admit(const QFileInfo &file, QList<FileIdentity::RefusedFile> *refused)
{
    if (file.filePath().isEmpty())
        return;
    const QString path = file.absoluteFilePath();
    if (!file.isFile() || !file.exists()) {
        // A folder is skipped without a report; any other non-file is refused with no listed path
        // to name.
        if (!file.isDir())
            refused->append({path, QString()});
        return;
    }
    // The same file as the file system sees it, however the path spells it; a listed file
    // that is gone has no identity, and only its own path names it.
    const QString key = FileIdentity::key(path);
    // Each new file is compared with every listed entry, so a drop of n files onto m rows costs
    // about n times m comparisons.
    for (const QFileInfo &listed : qAsConst(m_files)) {
        const QString listedPath = fileAbsolutePath(listed);
        if (listedPath.isEmpty())
            continue;
        if (listedPath == path || (!key.isEmpty() && FileIdentity::key(listedPath) == key)) {
            // The refusal pairs the new path with the listed path it matched.
            refused->append({path, listedPath});
            return;
        }
    }
    const int row = m_files.size();
    // The row is appended empty first so that views see an insertion, then setData fills it.
    insertRows(row, 1);
    setData(index(row, 0), path, Qt::EditRole);
}

void ArticoloStampaFotograficaItemModel::setFileList(QList<QFileInfo> files)
{
    // No test of the entries: folders, missing files and duplicates are kept as given.
    beginResetModel();
    m_files.clear();
    m_files.append(files);
    endResetModel();
    allDataChanged();
}

QList<QFileInfo> ArticoloStampaFotograficaItemModel::fileList() const
{
    return m_files;
}

QFileInfo ArticoloStampaFotograficaItemModel::fileInfo(QModelIndex index) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_files.size())
        return QFileInfo();
    return m_files.at(index.row());
}

QFileInfo ArticoloStampaFotograficaItemModel::fileInfo(QString path) const
{
    const QFileInfo wanted(path);
    for (const QFileInfo &file : m_files) {
        // Uses QFileInfo's own equality, not the exact absolute-path match of index and
        // removeItem.
        if (file == wanted)
            return file;
    }
    return QFileInfo();
}

QModelIndex ArticoloStampaFotograficaItemModel::index(const QFileInfo &file) const
{
    const QString path = fileAbsolutePath(file);
    for (int row = 0; row < m_files.size(); ++row) {
        if (fileAbsolutePath(m_files.at(row)) == path)
            return index(row, 0);
    }
    return QModelIndex();
}

bool ArticoloStampaFotograficaItemModel::removeItem(QFileInfo file)
{
    const QString path = fileAbsolutePath(file);
    bool removed = false;
    // Walks from the end so that removing a row does not shift the rows still to be visited.
    for (int row = m_files.size() - 1; row >= 0; --row) {
        if (fileAbsolutePath(m_files.at(row)) == path) {
            removeRows(row, 1);
            removed = true;
        }
    }
    return removed;
}

QList<QFileInfo> ArticoloStampaFotograficaItemModel::invalidFilesList() const
{
    QList<QFileInfo> invalid;
    for (const QFileInfo &file : m_files) {
        // Missing files and folders count as invalid; a regular file that exists does not.
        if (file.isDir() || !file.exists())
            invalid << file;
    }
    return invalid;
}

qint64 ArticoloStampaFotograficaItemModel::totalFilesSize() const
{
    qint64 total = 0;
    for (const QFileInfo &file : m_files)
        total += qMax<qint64>(0, file.size());
    return total;
}

QString ArticoloStampaFotograficaItemModel::totalFilesSizeToString() const
{
    return fileSizeToString(quint64(totalFilesSize()));
}

QString ArticoloStampaFotograficaItemModel::fileSizeToString(quint64 size) const
{
    return KorvexGlobals::fileSizeToString(size);
}

void ArticoloStampaFotograficaItemModel::ResetModel()
{
    // Views re-read every row while the entries stay as they are.
    beginResetModel();
    endResetModel();
}
