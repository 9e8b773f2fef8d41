#ifndef KORVANE_TOOLS_CERTIFICATEREADER_H
#define KORVANE_TOOLS_CERTIFICATEREADER_H

#include <QString>

/*!
    \class CertificateReader
    \brief Reads the application's certificate from a file or from standard input.

    Never from the command line or the environment: other users can read a process's arguments.
    From a terminal it asks for the certificate without echoing it.
*/
class CertificateReader
{
public:
    /*!
        Reads the certificate from \a fileName, or from standard input when \a fileName is empty
        or "-": the first line, without surrounding white space. Returns a null string and sets
        \a error when there is none.
    */
    static QString read(const QString &fileName, QString *error);

private:
    static QString readStandardInput(QString *error);
};

#endif // KORVANE_TOOLS_CERTIFICATEREADER_H
