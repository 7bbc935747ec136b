/*
 * Completes the main print dataset of the NFS-e component for two cities, driven by constant
 * tables that pair a dataset field with the source and column of its value.
 * PreencherCamposImpressao asks listaDaCidade for the table of the city and mode, then walks the
 * dataset record by record. For each blank field that the dataset has, valor reads the source
 * through ler and turns the result into text. Adding a field to a layout therefore means adding a
 * table row, while a new kind of source also needs a case in valor.
 */
#include "robot/processor/nfse/UImpressao_nfs.h"

#include "fiscal/nfse/qbkNfsePrint.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <vector>

namespace robo {

namespace {

// Where one field's value comes from.
enum class Fonte { Empresa, Cabecalho, Valor, Zero, LinhaServico };

// One table row. Valor reads the same header row as Cabecalho, but its column is written as a
// number with two decimals. Zero reads nothing, so its column name stays empty.
struct CampoImpressao {
  const char* campo;
  Fonte fonte;
  const char* coluna;  // the source's column (none for Zero)
};

// Field and column names need not agree: BaseCalculo is filled from the header's total of
// services. The two Zero rows print a formatted zero instead of a blank.
const std::vector<CampoImpressao> kSaoPauloNFSe = {
    {"NaturezaOperacao", Fonte::Empresa, "NaturezaOperacao"},
    {"RegimeEspecialTributacao", Fonte::Cabecalho, "TS_RegimeEspecialTributacao"},
    {"OptanteSimplesNacional", Fonte::Cabecalho, "TS_OptanteSimplesNacional"},
    {"IncentivadorCultural", Fonte::Cabecalho, "TS_IncentivadorCultural"},
    {"ValorIssRetido", Fonte::Zero, ""},
    {"OutrasRetencoes", Fonte::Valor, "TS_OutrasRetencoes"},
    {"BaseCalculo", Fonte::Valor, "TS_ValorTotalServicos"},
    {"ValorLiquidoNfse", Fonte::Valor, "TS_ValorLiquidoNfse"},
    {"DescontoIncondicionado", Fonte::Zero, ""},
    {"DescontoCondicionado", Fonte::Valor, "TS_DescontoCondicionado"},
    {"NomeFantasiaPrestador", Fonte::Empresa, "NomeFantasiaPrestador"},
    {"TelefonePrestador", Fonte::Empresa, "TelefonePrestador"},
    {"TelefoneTomador", Fonte::Empresa, "TelefoneTomador"},
};

// Longer than the NFS-e table, since it also supplies the company's name, address and contact
// fields, and ValorIss. CodigoMunicipio takes the header's TS_CodigoCidadePrestacao.
const std::vector<CampoImpressao> kSaoPauloRps = {
    {"NaturezaOperacao", Fonte::Empresa, "NaturezaOperacao"},
    {"RegimeEspecialTributacao", Fonte::Cabecalho, "TS_RegimeEspecialTributacao"},
    {"OptanteSimplesNacional", Fonte::Cabecalho, "TS_OptanteSimplesNacional"},
    {"IncentivadorCultural", Fonte::Cabecalho, "TS_IncentivadorCultural"},
    {"ValorIss", Fonte::Valor, "TS_ValorIss"},
    {"ValorIssRetido", Fonte::Zero, ""},
    {"OutrasRetencoes", Fonte::Valor, "TS_OutrasRetencoes"},
    {"ValorLiquidoNfse", Fonte::Valor, "TS_ValorLiquidoNfse"},
    {"DescontoIncondicionado", Fonte::Zero, ""},
    {"DescontoCondicionado", Fonte::Valor, "TS_DescontoCondicionado"},
    {"CodigoCnae", Fonte::Empresa, "CodigoCnae"},
    {"CodigoTributacaoMunicipio", Fonte::Cabecalho, "TS_CodigoTributacaoMunicipio"},
    {"CodigoMunicipio", Fonte::Cabecalho, "TS_CodigoCidadePrestacao"},
    {"CnpjPrestador", Fonte::Cabecalho, "TS_CpfCnpjPrestador"},
    {"NomeFantasiaPrestador", Fonte::Empresa, "NomeFantasiaPrestador"},
    {"RazaoSocialPrestador", Fonte::Empresa, "RazaoSocialPrestador"},
    {"EnderecoPrestador", Fonte::Empresa, "EnderecoPrestador"},
    {"UfPrestador", Fonte::Empresa, "UfPrestador"},
    {"NumeroEnderecoPrestador", Fonte::Empresa, "NumeroEnderecoPrestador"},
    {"ComplementoEnderecoPrestador", Fonte::Empresa, "ComplementoEnderecoPrestador"},
    {"BairroPrestador", Fonte::Empresa, "BairroPrestador"},
    {"CepPrestador", Fonte::Empresa, "CepPrestador"},
    {"TelefonePrestador", Fonte::Empresa, "TelefonePrestador"},
    {"EmailPrestador", Fonte::Empresa, "EmailPrestador"},
    {"TelefoneTomador", Fonte::Empresa, "TelefoneTomador"},
};

const std::vector<CampoImpressao> kSantosNFSe = {
    {"NomeFantasiaPrestador", Fonte::Empresa, "NomeFantasiaPrestador"},
};

// CodigoMunicipioPrestador is read from the service line, so its value depends on the line the
// caller's source stands on.
const std::vector<CampoImpressao> kSantosRps = {
    {"NomeFantasiaPrestador", Fonte::Empresa, "NomeFantasiaPrestador"},
    {"RazaoSocialPrestador", Fonte::Empresa, "RazaoSocialPrestador"},
    {"EnderecoPrestador", Fonte::Empresa, "EnderecoPrestador"},
    {"CodigoMunicipioPrestador", Fonte::LinhaServico, "XML_CodigoMunicipio"},
    {"UfPrestador", Fonte::Empresa, "UfPrestador"},
    {"NumeroEnderecoPrestador", Fonte::Empresa, "NumeroEnderecoPrestador"},
    {"ComplementoEnderecoPrestador", Fonte::Empresa, "ComplementoEnderecoPrestador"},
    {"BairroPrestador", Fonte::Empresa, "BairroPrestador"},
    {"CepPrestador", Fonte::Empresa, "CepPrestador"},
    {"TelefonePrestador", Fonte::Empresa, "TelefonePrestador"},
    {"EmailPrestador", Fonte::Empresa, "EmailPrestador"},
};

// Gives a pointer to one of the constant tables, which the caller must not free, or null when
// nothing is to be filled. "Santos" with mode 2 is uppercased and gives kSantosRps; with mode 1 it
// gives null.
const std::vector<CampoImpressao>* listaDaCidade(const QString& cidade, int modo) {
  const QString c = cidade.toUpper();
  if (c == "SAOPAULO") return modo == 3 ? &kSaoPauloNFSe : modo == 2 ? &kSaoPauloRps : nullptr;
  if (c == "SANTOS") return modo == 3 ? &kSantosNFSe : modo == 2 ? &kSantosRps : nullptr;
  return nullptr;
}

// A source left unset reads as an invalid QVariant; calling an empty std::function would throw.
QVariant ler(const std::function<QVariant(const QString&)>& fonte, const char* coluna) {
  return fonte ? fonte(QString::fromLatin1(coluna)) : QVariant();
}

QString valor(const CampoImpressao& c, const FontesCamposImpressaoNFSe& f) {
  switch (c.fonte) {
    case Fonte::Empresa: return TextoColuna(ler(f.empresa, c.coluna));
    case Fonte::Cabecalho: return TextoColuna(ler(f.cabecalho, c.coluna));
    case Fonte::LinhaServico: return TextoColuna(ler(f.linhaServico, c.coluna));
    // An invalid QVariant converts to 0, so a missing column here prints as a formatted zero, not
    // as a blank.
    case Fonte::Valor: return FormatarValor(ler(f.cabecalho, c.coluna).toDouble(), 2);
    case Fonte::Zero: return FormatarValor(0, 2);
  }
  return QString();
}

}  // namespace

void PreencherCamposImpressao(fb::nfse::TqbkNfsePrint& impressao, const QString& cidade, int modo,
                              const FontesCamposImpressaoNFSe& fontes) {
  const std::vector<CampoImpressao>* lista = listaDaCidade(cidade, modo);
  // Leaves before the dataset is touched, so its current record stays where it was.
  if (!lista) return;
  impressao.Primeiro();
  while (!impressao.Fim()) {
    // Each record is opened for editing and saved even if none of its fields turns out to be
    // blank.
    impressao.Editar();
    for (const CampoImpressao& c : *lista) {
      if (!impressao.ExisteCampo(c.campo)) continue;
      fb::engine::TField& campo = impressao.Campo(c.campo);
      // The value is worked out only for a null or empty field. A "0" already there is text, so it
      // stays. The sources are asked again on each record and are not told which one it is.
      if (campo.IsNull() || campo.AsString().empty()) campo.SetAsString(valor(c, fontes).toStdString());
    }
    impressao.Salvar();
    impressao.Proximo();
  }
}

}  // namespace robo
