/*
 * Builds the settings report as text and writes it to disk. gerarXmlParametros walks the fixed
 * table of leiaute, filling the leaves from the caller's map through escapar, then adds the
 * command list of comandosAceitos, the city list and the last closing tags. The text carries no
 * XML declaration; gravarXmlParametros puts one in front when it saves the file. Nothing is kept
 * between calls except the two constant tables.
 */
#include "robot/uParametrosXml.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/xml/XmlDocument.h"

#include <vector>

namespace robo {

namespace {

// One line of the report. recuo is the number of spaces before the tag; Abre and Fecha write a
// lone opening or closing tag, and Folha writes both around a value on the same line.
struct Linha {
  int recuo;
  const char* elemento;
  enum { Abre, Fecha, Folha } tipo;
};

// Table order is output order, and nothing checks that each Abre has its Fecha. ParametrosZizuZiz
// and ParametrosGerais are opened here but closed at the end of gerarXmlParametros, because more
// elements follow inside them. Versao and BancoDados name both a group and a leaf; only the leaf
// takes a value. Values are looked up by name alone, so two leaves with the same name would show
// the same value.
const std::vector<Linha>& leiaute() {
  static const std::vector<Linha> l = {
      {0, "ParametrosZizuZiz", Linha::Abre},
      {3, "Versao", Linha::Abre},
      {6, "NomeAplicativo", Linha::Folha},
      {6, "Versao", Linha::Folha},
      {6, "ComponenteNFE", Linha::Folha},
      {6, "ComponenteCTE", Linha::Folha},
      {6, "ComponenteNFS", Linha::Folha},
      {6, "ComponenteMDFE", Linha::Folha},
      {3, "Versao", Linha::Fecha},
      {3, "Cliente", Linha::Abre},
      {6, "Computador", Linha::Folha},
      {6, "UsuarioLogado", Linha::Folha},
      {6, "IPInterno", Linha::Folha},
      {6, "IPExterno", Linha::Folha},
      {3, "Cliente", Linha::Fecha},
      {3, "BancoDados", Linha::Abre},
      {6, "Servidor", Linha::Folha},
      {6, "BancoDados", Linha::Folha},
      {6, "Dicionario", Linha::Folha},
      {6, "UserBD", Linha::Folha},
      {3, "BancoDados", Linha::Fecha},
      {3, "ParametrosGerais", Linha::Abre},
      {6, "AmbienteSefaz", Linha::Folha},
      {6, "TipoCertificado", Linha::Folha},
      {6, "VersaoEsquema", Linha::Folha},
      {6, "VersaoManualNFe", Linha::Folha},
      {6, "VersaoManualCTe", Linha::Folha},
      {6, "DataServer", Linha::Abre},
      {8, "IP", Linha::Folha},
      {8, "Porta", Linha::Folha},
      {8, "PortaHTTP", Linha::Folha},
      {6, "DataServer", Linha::Fecha},
      {6, "Impressao", Linha::Abre},
      {8, "QuantidadeCopiasDANFE", Linha::Folha},
      {8, "EmissaoDanfeAposProcessamento", Linha::Folha},
      {8, "EmissaoRelatorioVinculado", Linha::Folha},
      {8, "InformacoesAdicionais", Linha::Abre},
      {11, "InfCplMaxCol", Linha::Folha},
      {11, "InfCplMaxRow", Linha::Folha},
      {8, "InformacoesAdicionais", Linha::Fecha},
      {8, "QuantidadeCopiasDACTE", Linha::Folha},
      {8, "EmissaoDacteAposProcessamento", Linha::Folha},
      {8, "QuantidadeCopiasNFSe", Linha::Folha},
      {8, "EmissaoNFSeAposProcessamento", Linha::Folha},
      {8, "QuantidadeCopiasDAMDFE", Linha::Folha},
      {8, "EmissaoDamdfeAposProcessamento", Linha::Folha},
      {8, "EmissaoImpressaoFrenteVerso", Linha::Folha},
      {8, "ImprimirDuplicataComplementares", Linha::Folha},
      {6, "Impressao", Linha::Fecha},
      {6, "ParametrosChecagem", Linha::Abre},
      {8, "ValidarDicionarioIniciar", Linha::Folha},
      {8, "ValidarEsquemaNfeAntesEnvio", Linha::Folha},
      {8, "ValidarEsquemaDpecAntesEnvio", Linha::Folha},
      {8, "ValidarEsquemaCceAntesEnvio", Linha::Folha},
      {8, "GuardarPDFPasta", Linha::Folha},
      {8, "ValidarEsquemaCteAntesEnvio", Linha::Folha},
      {8, "ValidarEsquemaNFSAntesEnvio", Linha::Folha},
      {8, "ValidarEsquemaMDFeAntesEnvio", Linha::Folha},
      {8, "FusoHorario", Linha::Folha},
      {8, "ConsultarManifesto", Linha::Folha},
      {8, "GuardarPDFBancoDados", Linha::Folha},
      {8, "ProcessarPendente", Linha::Folha},
      {8, "TimeProcessarPendente", Linha::Folha},
      {6, "ParametrosChecagem", Linha::Fecha},
      {6, "PastasCaminhos", Linha::Abre},
      {8, "Danfe", Linha::Folha},
      {8, "Dacte", Linha::Folha},
      {8, "MDFe", Linha::Folha},
      {8, "Logo", Linha::Folha},
      {8, "LogoCCe", Linha::Folha},
      {8, "Brasao", Linha::Folha},
      {8, "TituloNFSe", Linha::Folha},
      {6, "PastasCaminhos", Linha::Fecha},
      {6, "ConfiguracaoEmail", Linha::Abre},
      {8, "ServidorSMTP", Linha::Folha},
      {8, "EmailRemetente", Linha::Folha},
      {8, "UsuarioEmail", Linha::Folha},
      {8, "RequerAutenticacao", Linha::Folha},
      {8, "PortaSMTP", Linha::Folha},
      {8, "Pass", Linha::Folha},
      {8, "ConteudoHTML", Linha::Folha},
      {8, "EnvioEmailNfeAposEmissao", Linha::Folha},
      {8, "EnvioEmailNfsAposEmissao", Linha::Folha},
      {8, "EnvioEmailCteAposEmissao", Linha::Folha},
      {8, "EnvioEmailMDfeAposEmissao", Linha::Folha},
      {8, "EnvioEmailCceAposEmissao", Linha::Folha},
      {8, "EmailCC", Linha::Folha},
      {8, "EmailCCo", Linha::Folha},
      {8, "AssuntoEmail", Linha::Folha},
      {6, "ConfiguracaoEmail", Linha::Fecha},
  };
  return l;
}

QString escapar(QString v) {
  // XML allows no control character in a text but tab, line feed and carriage return.
  for (QChar& c : v) {
    // The test works on UTF-16 units and replaces one for one, so the length stays the same: a
    // text of A, code 1 and B becomes A?B, while a tab is kept. FFFE and FFFF are not allowed in
    // XML 1.0 either.
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF) c = u'?';
  }
  return QString::fromStdString(fb::xml::escapeText(v.toStdString()));
}

}  // namespace

QString comandosAceitos() {
  static const std::vector<std::pair<const char*, const char*>> comandos = {
      {"ProcessoNFe", "PROCESSAR_NFE"},         {"ProcessoNFe", "CANCELAR_NFE"},
      {"ProcessoNFe", "INUTILIZAR_NFE"},        {"ProcessoNFe", "REIMPRIMIR_NFE"},
      {"ProcessoNFe", "REIMPRIMIR_LOTE_NFE"},   {"ProcessoNFe", "PROCESSAR_CCE"},
      {"ProcessoNFe", "REENVIAREMAIL_NFE"},     {"ProcessoNFe", "ENVIAREMAIL_NFE"},
      {"ProcessoNFe", "REENVIAREMAIL_LOTE_NFE"}, {"ProcessoMDe", "MANIFESTAR_NFE"},
      {"ProcessoMDe", "CONSULTAR_MDE"},         {"ProcessoMDe", "DOWNLOAD_NFE"},
      {"ProcessoCLe", "PROCESSAR_CLE"},         {"ProcessoCTe", "PROCESSAR_CTE"},
      {"ProcessoCTe", "CANCELAR_CTE"},          {"ProcessoCTe", "INUTILIZAR_CTE"},
      {"ProcessoCTe", "REIMPRIMIR_CTE"},        {"ProcessoCTe", "REENVIAREMAIL_CTE"},
      {"ProcessoNFSe", "PROCESSAR_NFS"},        {"ProcessoNFS_Padrao", "PROCESSAR_NFS_PADRAO"},
      {"ProcessoNFSe", "CANCELAR_NFS"},         {"ProcessoNFSe", "REIMPRIMIR_NFS"},
      {"ProcessoNFSe", "REENVIAREMAIL_NFS"},    {"ProcessoMDFe", "PROCESSAR_MDF"},
      {"ProcessoMDFe", "CANCELAR_MDF"},         {"ProcessoMDFe", "ENCERRAR_MDF"},
      {"ProcessoMDFe", "INCLUSAO_MDF"},         {"ProcessoPadrao", "PROCESSAR_REIMPRESSAO"},
      {"ProcessoPadrao", "PROCESSAR_REENVIOEMAIL"}, {"ProcessoGNRE", "PROCESSAR_GNRE"},
      {"ProcessoGNRE", "CONSULTAR_GNRE"},       {"Pendentes", "PROCESSAR_PENDENTES"},
      {"Teste", "TESTAR_ROBO"},
  };
  QString r;
  // Both %1 marks take the group and %2 the command, so the first pair gives a ProcessoNFe element
  // holding PROCESSAR_NFE. The elements follow one another with no line break. Names go in
  // unescaped, so a new pair must need no escaping.
  for (const auto& [grupo, comando] : comandos) r += QString("<%1>%2</%1>").arg(grupo, comando);
  return r;
}

QString gerarXmlParametros(const QMap<QString, QString>& valores) {
  QStringList linhas;
  for (const Linha& l : leiaute()) {
    const QString recuo(l.recuo, ' ');
    const QString e = QString::fromLatin1(l.elemento);
    switch (l.tipo) {
      case Linha::Abre:
        linhas << recuo + "<" + e + ">";
        break;
      case Linha::Fecha:
        linhas << recuo + "</" + e + ">";
        break;
      case Linha::Folha: {
        // NomeAplicativo and Pass ignore what the map holds. For the other leaves a missing key
        // gives an empty element, not an error: with no Porta in the map its line is still
        // written, with nothing between the tags.
        QString v = e == "NomeAplicativo" ? QString("Fiscobot.EXE") : e == "Pass" ? QString() : escapar(valores.value(e));
        linhas << recuo + "<" + e + ">" + v + "</" + e + ">";
        break;
      }
    }
  }
  // The table ended inside ParametrosGerais, so these lines carry their six spaces in the text and
  // go on at that level. The command elements share the line of the opening tag.
  linhas << "      <ComandosAceito>" + comandosAceitos();
  linhas << "      </ComandosAceito>";
  linhas << "      <CidadesNFSe>";
  linhas << "<IBGE3550308>SAOPAULO</IBGE3550308><IBGE3548500>SANTOS</IBGE3548500><IBGE3543402>RibeiraoPreto</IBGE3543402>";
  linhas << "      </CidadesNFSe>";
  // Closes the two elements that the table left open, the inner one first.
  linhas << "   </ParametrosGerais>";
  linhas << "</ParametrosZizuZiz>";
  // The join puts CRLF only between lines; the added one ends the last line too.
  return linhas.join("\r\n") + "\r\n";
}

// xml must come without a declaration, as gerarXmlParametros returns it, or the file would have
// two. The encoding named in the declaration and the conversion of the text must change together,
// otherwise readers would misread accented letters.
void gravarXmlParametros(const std::filesystem::path& arquivo, const QString& xml) {
  fb::writeFileAtomic(arquivo, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n" +
                                   fb::utf8ToWindows1252(xml.toStdString()));
}

}  // namespace robo
