#pragma once

#include <functional>

#include <QList>

class QAbstractItemModel;
class QAbstractItemView;
class QFileSystemModel;
class QObject;
class QString;
class QStringList;

// The composers' file browser: the files of one folder in an icon list and a details table.
//
// A folder shown has a file-system model of its own. A model whose folder changes can still
// take in the listing of a folder it showed before, read from the disk before the change:
// what that listing says of a folder on the path to the one shown now (the new folder itself,
// or a folder above it) then differs from what the model read on the way there, the model
// drops that folder from its tree as a folder its filter hides, and the views lose their root
// and show the top of the file system in place of the files.
namespace FileBrowserViews {

// Whether `model` was set on a folder other than `folder` (a model just made was set on none).
bool showsAnotherFolder(const QFileSystemModel *model, const QString &folder);

// Sets a new model up for the browser: the files of its folder, no symbolic links, read only,
// the files that no name filter matches hidden.
void setUp(QFileSystemModel *model, const QStringList &nameFilters);

// Puts `model` in the views in place of the model they show: each view gets a new selection
// model (the one it had is deleted), whose changes call `selectionChanged` in the context of
// `receiver`; a table keeps the widths of its columns.
void setModel(const QList<QAbstractItemView *> &views, QAbstractItemModel *model, QObject *receiver,
              const std::function<void()> &selectionChanged);

} // namespace FileBrowserViews
