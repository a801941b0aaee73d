#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include "magickimage.h"
#include "ordinilocal.h"

// Renders the photograph of a print row to its print format: the whole picture fitted on
// white, or the chosen crop rectangle scaled to the format. The result is a JPEG encoded once,
// at the configured quality, with the format's resolution and the sRGB profile, upright and
// without any orientation tag. A warning of the image library on the photograph's data (a JPEG
// that ends early) does not stop it: the picture is printed as it was read. Every failure is
// thrown as Korvex2Exception with an Italian sentence that names the photograph, the library's
// own words after it as "(motivo: ...)": a print row is never sent without its rendering.
class PrintImageRenderer
{
    Q_DECLARE_TR_FUNCTIONS(PrintImageRenderer)

public:
    enum TransformationType { Fit = 1, Crop = 2 };

    struct Job
    {
        QString imagePath;
        int transformationType = 0; // Fit, Crop, anything else: the photograph unchanged
        QRectF cropRect;            // pixels of the upright photograph at its full size
        QSize formatSize;           // pixels, width by height
        int dpi = 0;
        QString iccProfilePath;     // sRGB profile: target of the colour conversion, embedded
        int jpegQuality = 100;
        // Decode a JPEG at the smallest scale that still covers the print (the decoder's
        // shrink-on-load); off, the photograph is always decoded at full size.
        bool shrinkOnLoad = true;
    };

    // The rendering in memory: upright, colours in the target profile, opaque. *damage (when
    // given) gets the library's words on data missing from the photograph, empty otherwise.
    static QImage renderImage(const Job& job, QString* damage = nullptr);

    // What a look at a photograph tells before any rendering. GUI-free; any thread.
    struct PhotoCheck
    {
        bool readable = false;     // its header was read
        MagickImage::Header header;
        QString damage;            // the library's words on missing or damaged image data
        QString failure;           // Italian: why its pixels can't be read at all
    };
    // Reads the header; with decode, also decodes the image to find missing or damaged data
    // and undecodable files: a JPEG only when no end marker of its own image follows its coded
    // data (cut short anywhere; the end marker of an EXIF thumbnail, inside the header, does
    // not count), then at its smallest scale, which still reads all its data. A JPEG damaged
    // in its middle but whole is printed as read without being found here.
    static PhotoCheck checkPhoto(const QString& path, bool decode);
    // Why no print of the photo at path can be sent, as the print list marks it: its header or
    // its data cannot be read (checkPhoto, decoding). Empty when it can be read, and for a file
    // that is not there, which the send asks about apart.
    static QString unreadableReason(const QString& path);
    // Why job cannot be rendered from a photograph with this header within the image
    // library's limits in effect (the size it must be read at for that print), with what to
    // do in the print list, in Italian; empty when it can. The rendering's failure says the
    // same without what to do.
    static QString limitProblem(const Job& job, const MagickImage::Header& header);
    // The Italian text of a print that the send could not render (job, as the send gave it to
    // the renderer): which print and photograph, where the send stands, the renderer's reason,
    // then the steps that lead from the queue window to a print that can be sent, in their
    // order, with the change the print needs where the image library's limits stood in the way,
    // or the photo's replacement or the print's removal where the photo cannot be read (as the
    // print list finds it, checkPhoto).
    static QString sendFailureText(int position, const Job& job, const OrdiniLocal::OrdineRigaStampaLocal& riga,
                                   const QString& reason);
    // JPEG bytes of a rendering, with resolution and (when its file can be read) the profile.
    static QByteArray encode(const QImage& rendering, int dpi, const QString& iccProfilePath,
                             int jpegQuality);
    // Renders into a new file of the process's own temporary folder and returns its path.
    // The name is the photograph's base name with "_adjusted" (fit) or "_cropped" (crop) and a
    // number unique in the process; the caller removes the file after use.
    static QString renderToFile(const Job& job);

    // The rendering as the upload worker calls it: quality and profile from KorvexGlobals.
    static QString getOrdineRigaStampaImageTransformedFileName(
        QString path, OrdiniLocal::StampaLocalTransformation transformation, QSize formatSize,
        int dpi);
    // Renders a print row's photograph to the format of the row's print product in the local
    // catalogue. A product or format missing from the catalogue is reported with the text that
    // asks the customer to update it; the catalogue's own failures pass unchanged.
    static QString renderOrdineRigaStampa(const OrdiniLocal::OrdineRigaStampaLocal& riga);

    // Rewrite a JPEG file with the given resolution (and the sRGB profile of KorvexGlobals);
    // false when the file can't be read or written. The rendering no longer needs them: it
    // writes resolution and profile while it encodes.
    static bool setImageProperties(const QString& path, unsigned int dpi, bool embedProfile);
    static bool setImageDpi(const QString& path, unsigned int dpi);

    // Folder of this process's renderings under the temporary folder, readable by the owner
    // only, created on first use and removed with its contents when the process ends.
    static QString temporaryFolder();
};
