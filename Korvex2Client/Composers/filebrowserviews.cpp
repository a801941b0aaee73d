/*
 * Helpers for the composers' file browser: prepare a file-system model to list one folder's files,
 * tell whether a model was set on another folder, and hand a model to the views. setModel keeps
 * each table's column widths and rewires the selection callback to the new selection model.
 */
#include "filebrowserviews.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QString>
#include <QStringList>
#include <QTableView>

namespace FileBrowserViews {

bool showsAnotherFolder(const QFileSystemModel *model, const QString &folder)
{
    // A model never set on a folder answers the current directory's "." as its root.
    const QString root = model->rootPath();
    // cleanPath lets a trailing slash or a doubled separator in folder still match the root.
    return root != QLatin1String(".") && root != QDir::cleanPath(folder);
}

void setUp(QFileSystemModel *model, const QStringList &nameFilters)
{
    model->setFilter(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    model->setReadOnly(true);
    // Files that no filter matches are hidden rather than shown disabled.
    model->setNameFilterDisables(false);
    model->setNameFilters(nameFilters);
}

void setModel(const QList<QAbstractItemView *> &views, QAbstractItemModel *model, QObject *receiver,
              const std::function<void()> &selectionChanged)
{
    for (QAbstractItemView *view : views) {
        auto *table = qobject_cast<QTableView *>(view);
        // The header's state is saved before setModel, since a new model resets the header's
        // columns.
        const QByteArray columns = table ? table->horizontalHeader()->saveState() : QByteArray();
        QItemSelectionModel *selection = view->selectionModel();
        view->setModel(model);
        // QAbstractItemView::setModel does not delete the selection model it replaces.
        delete selection;
        if (table && !columns.isEmpty())
            table->horizontalHeader()->restoreState(columns);
        // The connection is made after setModel, which gave the view a new selection model.
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, receiver,
                         [selectionChanged] { selectionChanged(); });
    }
}

} // namespace FileBrowserViews
