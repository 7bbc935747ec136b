// The print fields that the NFS-e layouts of two cities show but the city's own note does not
// carry: the company's data, the values of the note's header row and of the service lines. They
// fill only fields the loaded note left empty.
#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace fb::nfse {
class TqbkNfsePrint;
}

namespace robo {

// Where the filled values come from. Each source gives the column of that name, or an invalid
// QVariant when it has none.
struct FontesCamposImpressaoNFSe {
  std::function<QVariant(const QString&)> empresa;       // the company's print data (QPrintRPS)
  std::function<QVariant(const QString&)> cabecalho;     // the note's header row (NFS_CABECALHO)
  std::function<QVariant(const QString&)> linhaServico;  // the current service line (eDOC road)
};

// For the city keys "SAOPAULO" and "SANTOS" (in any letter case) and the print modes 3 (NFS-e)
// and 2 (RPS): on every record of the main print dataset, the fields of the city's list that are
// empty get their value; a field with a value is left alone, a field the layout's dataset does
// not have is skipped. Other cities and modes change nothing.
void PreencherCamposImpressao(fb::nfse::TqbkNfsePrint& impressao, const QString& cidade, int modo,
                              const FontesCamposImpressaoNFSe& fontes);

}  // namespace robo
