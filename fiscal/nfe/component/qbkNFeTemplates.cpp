/*
 * Builds the XML texts of NF-e requests, SOAP envelopes and recipient files as format strings
 * whose placeholders the callers fill. A lower-cased file name is looked up in a catalogue that
 * gives a row number, and a virtual method switches on that number to put the text together. The
 * layout version is a field read at that moment, so it must be set before a row is asked for.
 * State classes may override rows and leave the rest to the base. Placeholder count and order form
 * the contract with callers and can differ between versions of one row.
 */
#include "fiscal/nfe/component/qbkNFeTemplates.h"

#include <functional>
#include <map>

#include "common/Text.h"

namespace fb::nfe {
namespace {

// The constants sit in function-local statics, built at their first use, so kXsiXsd can be built
// from XSI and XSD whatever the initialisation order; the returned references stay valid while the
// program runs.
const std::string& N() {
  static const std::string v = "http://www.portalfiscal.inf.br/nfe";
  return v;
}
const std::string& S12() {
  static const std::string v = "http://www.w3.org/2003/05/soap-envelope";
  return v;
}
const std::string& XSI() {
  static const std::string v = "http://www.w3.org/2001/XMLSchema-instance";
  return v;
}
const std::string& XSD() {
  static const std::string v = "http://www.w3.org/2001/XMLSchema";
  return v;
}
const std::string& DS() {
  static const std::string v = "http://www.w3.org/2000/09/xmldsig#";
  return v;
}
const std::string& C14N() {
  static const std::string v = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  return v;
}
const std::string& D1() {
  static const std::string v = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  return v;
}
const std::string& D2() {
  static const std::string v = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  return v;
}
// Begins with a space because it is appended straight after an element name.
const std::string& kXsiXsd() {
  static const std::string v = " xmlns:xsi=\"" + XSI() + "\" xmlns:xsd=\"" + XSD() + "\"";
  return v;
}

std::string W(const std::string& servico) { return N() + "/wsdl/" + servico; }

// Header form: cUF and data version in nfeCabecMsg; placeholders cUF, then the inner message.
// The empty-header form keeps an empty Header and only the inner message.
std::string formaCabecalho(const std::string& p, bool xsiXsd, const std::string& servico, const std::string& versaoDados,
                           bool cabecalhoVazio = false, const std::string& dados = "nfeDadosMsg") {
  // The prefix p is both declared here and used on Envelope, Header and Body, so one argument
  // keeps them in step; row 37 passes "SOAP-ENV" where other rows pass "soap" or "soap12".
  std::string s = D1() + "<" + p + ":Envelope" + (xsiXsd ? kXsiXsd() : std::string()) + " xmlns:" + p + "=\"" + S12() + "\">";
  // The choice changes how many placeholders the text has, one or two, so a caller's argument list
  // has to follow the same version test as the row that calls this.
  if (cabecalhoVazio)
    s += "<" + p + ":Header></" + p + ":Header>";
  else
    s += "<" + p + ":Header><nfeCabecMsg xmlns=\"" + W(servico) + "\"><cUF>%s</cUF><versaoDados>" + versaoDados +
         "</versaoDados></nfeCabecMsg></" + p + ":Header>";
  s += "<" + p + ":Body><" + dados + " xmlns=\"" + W(servico) + "\">%s</" + dados + "></" + p + ":Body></" + p +
       ":Envelope>";
  return s;
}

// Prefixed form of the layout-4.00 services: one placeholder, the inner message.
std::string formaPrefixada(const std::string& q, const std::string& servico) {
  return "<soap:Envelope xmlns:soap=\"" + S12() + "\" xmlns:" + q + "=\"" + W(servico) + "\"><soap:Header/><soap:Body><" +
         q + ":nfeDadosMsg>%s</" + q + ":nfeDadosMsg></soap:Body></soap:Envelope>";
}

const std::string& kCondUso() {
  static const std::string v =
    "A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de dezembro de 1970 e pode "
    "ser utilizada para regularizacao de erro ocorrido na emissao de documento fiscal, desde que o erro nao esteja "
    "relacionado com: I - as variaveis que determinam o valor do imposto tais como: base de calculo, aliquota, diferenca "
    "de preco, quantidade, valor da operacao ou da prestacao; II - a correcao de dados cadastrais que implique mudanca do "
    "remetente ou do destinatario; III - a data de emissao ou de saida.";
  return v;
}

// The beginning of an event's infEvento up to verEvento; `autor` is what stands between tpAmb
// and chNFe.
std::string inicioEvento(const std::string& autor, const std::string& tpEvento = "<tpEvento>%s</tpEvento>") {
  // Yields eight placeholders when `autor` holds one and tpEvento is the default: Id, cOrgao,
  // tpAmb, author, chNFe, dhEvento, tpEvento, nSeqEvento. A fixed tpEvento, as in row 15, leaves
  // seven. infEvento stays open, so the calling row must append detEvento and the closing tag.
  return "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb>" + autor +
         "<chNFe>%s</chNFe><dhEvento>%s</dhEvento>" + tpEvento +
         "<nSeqEvento>%s</nSeqEvento><verEvento>1.00</verEvento>";
}

std::string comprovanteEntrega(const std::string& desc) {
  // Adds three placeholders to the eight of inicioEvento and leaves both detEvento and infEvento
  // open; rows 42 and 43 append their own fields and close the two.
  return inicioEvento("%s") + "<detEvento versao=\"1.00\"><descEvento>" + desc +
         "</descEvento><cOrgaoAutor>%s</cOrgaoAutor><tpAutor>%s</tpAutor><verAplic>%s</verAplic>";
}

// Catalogue: the lower-case template names and their rows.
const std::map<std::string, int>& nomes() {
  // Keys must be in lower case, because ObterTemplate lowers the requested name before an exact
  // find. Names may share a row: five lead to row 18 and two to row 19, where the name later
  // decides between CNPJ and CPF. A new row also needs a case in Linha.
  static const std::map<std::string, int> m = {
      {"assinar_inutilizacao.xml", 0},
      {"assinar_nota.xml", 1},
      {"assinarevento.xml", 2},
      {"cabec_consultacadastro.xml", 3},
      {"cabec_consultanf.xml", 4},
      {"cabec_enviarnota.xml", 5},
      {"cancxml_dest.xml", 6},
      {"consulta_dest.soap", 7},
      {"consulta_dfe.soap", 8},
      {"consulta_distribuicaodfe.xml", 9},
      {"consulta_nfdestinadas.xml", 10},
      {"envio.soap", 11},
      {"envioxml_dest.xml", 12},
      {"evento_cancelar.xml", 13},
      {"evento_cancelarpedidoprorrogacao.xml", 14},
      {"eventocce.xml", 15},
      {"evento_downloadnfe.soap", 16},
      {"evento_downloadnfe.xml", 17},
      {"enviocce.xml", 18},
      {"envioepec.xml", 18},
      {"envio_manifestacaodestinatario.xml", 18},
      {"evento_envio.xml", 18},
      {"evento_enviocancelar.xml", 18},
      {"evento_manifestacaodestinatariocnpj.xml", 19},
      {"evento_manifestacaodestinatariocpf.xml", 19},
      {"evento_pedidoprorrogacao.xml", 20},
      {"evento_epec.xml", 21},
      {"eventoxml_dest.xml", 22},
      {"infinut_inutilizarnf.xml", 23},
      {"inutxml_dest.xml", 24},
      {"manxmlevento_dest.xml", 25},
      {"pedido_consultacadastro.soap", 26},
      {"pedido_consultacadastro.xml", 27},
      {"pedido_consultanf.soap", 28},
      {"pedido_consultanf.xml", 29},
      {"pedido_consultarecibo.soap", 30},
      {"pedido_consultarecibo.xml", 31},
      {"pedido_enviarnfe.soap", 32},
      {"pedido_enviarnfezip.soap", 33},
      {"pedido_enviarnota.xml", 34},
      {"pedido_inutilizarnf.soap", 35},
      {"pedido_inutilizarnf.xml", 36},
      {"pedido_status.soap", 37},
      {"pedido_status.xml", 38},
      {"resposta_eventodownloadnfe.xml", 39},
      {"signature_info.xml", 40},
      {"evento_envioatorinteressado.xml", 41},
      {"evento_enviocomprovanteentrega.xml", 42},
      {"evento_cancelacomprovanteentrega.xml", 43},
  };
  return m;
}

// States whose query service takes nfeDadosMsg right under the Body (row 26, layout 4.00).
class TqbkNFeTemplateConsultaCadastroUF : public TqbkNFeTemplateVersaoUF {
 public:
  std::string Linha(int linha, const std::string& arg) const override {
    // The base text of this row wraps nfeDadosMsg in consultaCadastro and has an empty Header;
    // this one drops both. Under vm50a these states share the base's header form.
    if (linha == 26 && !Vm50a())
      return D1() + "<soap12:Envelope" + kXsiXsd() + " xmlns:soap12=\"" + S12() + "\"><soap12:Body><nfeDadosMsg xmlns=\"" +
             W("CadConsultaCadastro4") + "\">%s</nfeDadosMsg></soap12:Body></soap12:Envelope>";
    return TqbkNFeTemplateVersaoUF::Linha(linha, arg);
  }
};

}  // namespace

// Reads VersaoManual at the time of the call, so ObterTemplate can set it after the object is
// made; older versions than vm50a also count as 4.00.
std::string TqbkNFeTemplateVersaoUF::V() const { return Vm50a() ? "3.10" : "4.00"; }

// Both forms hold one placeholder, so the argument count is the same. What changes is the
// argument: the bare value for vm50a, the complete element with its tags otherwise.
std::string TqbkNFeTemplateVersaoUF::P() const { return Vm50a() ? "<CNPJ>%s</CNPJ>" : "%s"; }

// A version written out as "1.00", "1.01" or "2.00" is the same in both layouts; v marks the texts
// that follow the layout. A row number outside the switch gives the empty text.
std::string TqbkNFeTemplateVersaoUF::Linha(int linha, const std::string& arg) const {
  const std::string v = V();
  switch (linha) {
    case 0: return "<inutNFe xmlns=\"" + N() + "\" versao=\"" + v + "\">%s%s</inutNFe>";
    case 1: return "<NFe xmlns=\"" + N() + "\">%s%s</NFe>";
    case 2: return "<evento xmlns=\"" + N() + "\" versao=\"1.00\">%s%s</evento>";
    // Linha(5) is a virtual call, so a subclass that changes row 5 changes rows 3 and 4 with it.
    case 3:
    case 4: return D2() + Linha(5);
    case 5: return "<cabecMsg xmlns=\"" + N() + "\" versao=\"" + v + "\"><versaoDados>" + v + "</versaoDados></cabecMsg>";
    case 6: return D1() + "<procCancNFe xmlns=\"" + N() + "\" versao=\"" + v + "\">%s%s</procCancNFe>";
    // The last argument is true for layout 4.00 and gives the empty header there: one placeholder,
    // against two for vm50a. Row 16 works the same way.
    case 7: return formaCabecalho("soap", false, "NfeConsultaDest", "1.01", !Vm50a());
    case 8:
      return D1() + "<soap12:Envelope" + kXsiXsd() + " xmlns:soap12=\"" + S12() + "\"><soap12:Body><nfeDistDFeInteresse xmlns=\"" +
             W("NFeDistribuicaoDFe") + "\"><nfeDadosMsg>%s</nfeDadosMsg></nfeDistDFeInteresse></soap12:Body></soap12:Envelope>";
    case 9:
      return "<distDFeInt xmlns=\"" + N() + "\" versao=\"1.01\"><tpAmb>%s</tpAmb><cUFAutor>%s</cUFAutor>%s%s</distDFeInt>";
    case 10:
      // The one row with %d: indNFe and indEmi take integers, while the other placeholders take
      // text.
      return "<consNFeDest xmlns=\"" + N() + "\" versao=\"1.01\"><tpAmb>%s</tpAmb><xServ>CONSULTAR NFE DEST</xServ>" + P() +
             "<indNFe>%d</indNFe><indEmi>%d</indEmi><ultNSU>%s</ultNSU></consNFeDest>";
    case 11:
      // The two versions differ in shape, not just in service name: vm50a needs cUF and the
      // message, 4.00 the message alone. Rows 28, 30, 32, 35 and 37 switch in the same manner.
      return Vm50a() ? formaCabecalho("soap12", true, "RecepcaoEvento", "1.00") : formaPrefixada("nfer", "NFeRecepcaoEvento4");
    case 12:
      // protNFe is written here, so the second argument is what goes inside it, such as an
      // infProt. Row 39 has two bare placeholders instead and takes complete elements.
      return D2() + "<nfeProc versao=\"" + v + "\" xmlns=\"" + N() + "\">%s<protNFe xmlns=\"" + N() + "\" versao=\"" + v +
             "\">%s</protNFe></nfeProc>";
    case 13:
      // Ten placeholders: the eight of inicioEvento, then nProt and xJust. descEvento is fixed but
      // the type is not, so the caller has to pass the type that matches the description.
      return inicioEvento(P()) +
             "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust></detEvento>"
             "</infEvento>";
    case 14:
      return inicioEvento(P()) +
             "<detEvento versao=\"1.00\"><descEvento>Cancelamento de Pedido de Prorrogacao</descEvento>"
             "<idPedidoCancelado>%s</idPedidoCancelado><nProt>%s</nProt></detEvento></infEvento>";
    case 15:
      // The event type is fixed, so the caller passes seven values for the start and then
      // xCorrecao. A tpEvento passed by habit would land in nSeqEvento.
      return inicioEvento("%s", "<tpEvento>110110</tpEvento>") +
             "<detEvento versao=\"1.00\"><descEvento>Carta de Correcao</descEvento><xCorrecao>%s</xCorrecao><xCondUso>" +
             kCondUso() + "</xCondUso></detEvento></infEvento>";
    case 16: return formaCabecalho("soap", false, "NfeDownloadNF", "1.00", !Vm50a());
    case 17:
      return "<downloadNFe xmlns=\"" + N() + "\" versao=\"1.00\"><tpAmb>%s</tpAmb><xServ>DOWNLOAD NFE</xServ>%s" + P() +
             "</downloadNFe>";
    case 18: return "<envEvento xmlns=\"" + N() + "\" versao=\"1.00\"><idLote>%s</idLote>%s</envEvento>";
    case 19:
      // arg forms the opening and closing tag around the author's number; an empty arg would leave
      // a tag without a name, which is not XML. descEvento stays a placeholder to serve the
      // different manifest types.
      return inicioEvento("<" + arg + ">%s</" + arg + ">") +
             "<detEvento versao=\"1.00\"><descEvento>%s</descEvento><xJust>%s</xJust></detEvento></infEvento>";
    case 20:
      return inicioEvento(P()) +
             "<detEvento versao=\"1.00\"><descEvento>Pedido de Prorrogacao</descEvento><nProt>%s</nProt>%s</detEvento>"
             "</infEvento>";
    case 21:
      // Does not start with inicioEvento, since cOrgao, the event type and nSeqEvento are fixed
      // here. Fifteen placeholders remain; the two bare ones after UF take markup. The outer
      // evento and an empty Signature are already part of the text.
      return "<evento versao=\"1.00\" xmlns=\"" + N() +
             "\"><infEvento Id=\"%s\"><cOrgao>91</cOrgao><tpAmb>%s</tpAmb>%s<chNFe>%s</chNFe><dhEvento>%s</dhEvento>"
             "<tpEvento>110140</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
             "<descEvento>EPEC</descEvento><cOrgaoAutor>%s</cOrgaoAutor><tpAutor>1</tpAutor><verAplic>1</verAplic>"
             "<dhEmi>%s</dhEmi><tpNF>%s</tpNF><IE>%s</IE><dest><UF>%s</UF>%s%s<vNF>%s</vNF><vICMS>%s</vICMS><vST>%s</vST>"
             "</dest></detEvento></infEvento><Signature/></evento>";
    case 22:
    // The recipient file of a manifest event: procEventoNFe exists only in version 1.00.
    case 25: return D1() + "<procEventoNFe xmlns=\"" + N() + "\" versao=\"1.00\">%s%s</procEventoNFe>";
    case 23:
      return "<infInut Id=\"%s\"><tpAmb>%s</tpAmb><xServ>INUTILIZAR</xServ><cUF>%s</cUF><ano>%s</ano>" + P() +
             "<mod>%s</mod><serie>%s</serie><nNFIni>%s</nNFIni><nNFFin>%s</nNFFin><xJust>%s</xJust></infInut>";
    case 24: return D2() + "<ProcInutNFe xmlns=\"" + N() + "\" versao=\"" + v + "\">%s%s</ProcInutNFe>";
    case 26:
      if (Vm50a()) return formaCabecalho("soap12", true, "CadConsultaCadastro2", "2.00");
      return D1() + "<soap12:Envelope" + kXsiXsd() + " xmlns:soap12=\"" + S12() +
             "\"><soap12:Header></soap12:Header><soap12:Body><consultaCadastro xmlns=\"" + W("CadConsultaCadastro4") +
             "\"><nfeDadosMsg>%s</nfeDadosMsg></consultaCadastro></soap12:Body></soap12:Envelope>";
    case 27:
      return "<ConsCad xmlns=\"" + N() + "\" versao=\"2.00\"><infCons><xServ>CONS-CAD</xServ><UF>%s</UF>%s</infCons></ConsCad>";
    case 28:
      return Vm50a() ? formaCabecalho("soap12", true, "NfeConsulta2", "3.10") : formaPrefixada("nfec", "NFeConsultaProtocolo4");
    case 29:
      return "<consSitNFe xmlns=\"" + N() + "\" versao=\"" + v +
             "\"><tpAmb>%s</tpAmb><xServ>CONSULTAR</xServ><chNFe>%s</chNFe></consSitNFe>";
    case 30:
      return Vm50a() ? formaCabecalho("soap12", true, "NfeRetAutorizacao", "3.10") : formaPrefixada("nfer", "NFeRetAutorizacao4");
    case 31: return "<consReciNFe xmlns=\"" + N() + "\" versao=\"" + v + "\"><tpAmb>%s</tpAmb><nRec>%s</nRec></consReciNFe>";
    case 32:
      return Vm50a() ? formaCabecalho("soap12", true, "NfeAutorizacao", "3.10") : formaPrefixada("nfe", "NFeAutorizacao4");
    case 33:
      if (Vm50a()) return formaCabecalho("soap12", true, "NfeAutorizacao", "3.10", false, "nfeDadosMsgZip");
      return D2() + "<soap12:Envelope" + kXsiXsd() + " xmlns:soap12=\"" + S12() + "\"><soap12:Body><nfeDadosMsgZip xmlns=\"" +
             W("NFeAutorizacao4") + "\">%s</nfeDadosMsgZip></soap12:Body></soap12:Envelope>";
    case 34:
      return "<enviNFe xmlns=\"" + N() + "\" versao=\"" + v + "\"><idLote>%s</idLote><indSinc>0</indSinc>%s%s</enviNFe>";
    case 35:
      return Vm50a() ? formaCabecalho("soap12", true, "NfeInutilizacao2", "3.10") : formaPrefixada("nfe", "NFeInutilizacao4");
    case 36: return "%s";
    case 37:
      return Vm50a() ? formaCabecalho("SOAP-ENV", true, "NfeStatusServico2", "3.10") : formaPrefixada("nfes", "NFeStatusServico4");
    case 38:
      return "<consStatServ xmlns=\"" + N() + "\" versao=\"" + v +
             "\"><tpAmb>%s</tpAmb><cUF>%s</cUF><xServ>STATUS</xServ></consStatServ>";
    case 39: return D2() + "<nfeProc versao=\"" + v + "\" xmlns=\"" + N() + "\">%s%s</nfeProc>";
    case 40:
      // A signature skeleton with one placeholder, the Reference URI; DigestValue, SignatureValue
      // and X509Certificate are empty for the signing step to fill. The enveloped-signature
      // transform comes before canonicalization, so that the digest leaves the Signature element
      // out.
      return "<Signature xmlns=\"" + DS() + "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + C14N() +
             "\"/><SignatureMethod Algorithm=\"" + DS() + "rsa-sha1\"/><Reference URI=\"%s\"><Transforms><Transform Algorithm=\"" +
             DS() + "enveloped-signature\"/><Transform Algorithm=\"" + C14N() + "\"/></Transforms><DigestMethod Algorithm=\"" + DS() +
             "sha1\"/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data>"
             "<X509Certificate></X509Certificate></X509Data></KeyInfo></Signature>";
    case 41:
      return "<evento versao=\"1.00\">" + inicioEvento("%s") +
             "<detEvento versao=\"1.00\"><descEvento>Ator interessado na NF-e</descEvento><cOrgaoAutor>%s</cOrgaoAutor>"
             "<tpAutor>%s</tpAutor><verAplic>%s</verAplic><autXML>%s</autXML><tpAutorizacao>%s</tpAutorizacao>%s"
             "</detEvento></infEvento></evento>";
    case 42:
      return comprovanteEntrega("Comprovante de Entrega da NF-e") +
             "<dhEntrega>%s</dhEntrega><nDoc>%s</nDoc><xNome>%s</xNome>%s%s<hashComprovante>%s</hashComprovante>"
             "<dhHashComprovante>%s</dhHashComprovante></detEvento></infEvento>";
    case 43:
      return comprovanteEntrega("Cancelamento Comprovante de Entrega da NF-e") +
             "<nProtEvento>%s</nProtEvento></detEvento></infEvento>";
  }
  return {};
}

// The national environment: the header form for the destination and download services at every
// version, and a batch without indSinc in layout 4.00.
class TqbkNFeTemplateVersaoUF_AN : public TqbkNFeTemplateVersaoUF {
 public:
  std::string Linha(int linha, const std::string& arg) const override {
    // Under vm50a rows 7 and 16 already have the header form in the base, so they need no change
    // there; row 34 keeps its indSinc in that version.
    if (!Vm50a()) {
      if (linha == 7) return formaCabecalho("soap", false, "NfeConsultaDest", "1.01");
      if (linha == 16) return formaCabecalho("soap", false, "NfeDownloadNF", "1.00");
      if (linha == 34) return "<enviNFe xmlns=\"" + N() + "\" versao=\"4.00\"><idLote>%s</idLote>%s%s</enviNFe>";
    }
    return TqbkNFeTemplateVersaoUF::Linha(linha, arg);
  }
};

#define FB_NFE_TEMPLATE_UF(UF, BASE) \
  class TqbkNFeTemplateVersaoUF_##UF : public BASE {};
// Thirteen of these 27 states take the base that changes row 26. Moving a state to the other base
// alters its cadastro query envelope in layout 4.00 and nothing else.
FB_NFE_TEMPLATE_UF(AC, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(AL, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(AM, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(AP, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(BA, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(CE, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(DF, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(ES, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(GO, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(MA, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(MG, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(MS, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(MT, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(PA, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(PB, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(PE, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(PI, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(PR, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(RJ, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(RN, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(RO, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(RR, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(RS, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(SC, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(SE, TqbkNFeTemplateVersaoUF)
FB_NFE_TEMPLATE_UF(SP, TqbkNFeTemplateConsultaCadastroUF)
FB_NFE_TEMPLATE_UF(TO, TqbkNFeTemplateVersaoUF)
#undef FB_NFE_TEMPLATE_UF

std::unique_ptr<TqbkNFeTemplateVersaoUF> TqbkNFeTemplates::CriarTemplateUF(const std::string& uf) {
  using Fabrica = std::function<std::unique_ptr<TqbkNFeTemplateVersaoUF>()>;
// #UF makes the map key and ## the class name from one token, so key and class cannot disagree.
// The factory returns a new object per call, owned by the caller.
#define FB_UF(UF) {#UF, [] { return std::unique_ptr<TqbkNFeTemplateVersaoUF>(new TqbkNFeTemplateVersaoUF_##UF); }}
  // A state class left out of this list is silently replaced by the base set, so a new class has
  // to be added here too.
  static const std::map<std::string, Fabrica> classes = {
      FB_UF(AC), FB_UF(AL), FB_UF(AM), FB_UF(AP), FB_UF(BA), FB_UF(CE), FB_UF(DF), FB_UF(ES), FB_UF(GO), FB_UF(MA),
      FB_UF(MG), FB_UF(MS), FB_UF(MT), FB_UF(PA), FB_UF(PB), FB_UF(PE), FB_UF(PI), FB_UF(PR), FB_UF(RJ), FB_UF(RN),
      FB_UF(RO), FB_UF(RR), FB_UF(RS), FB_UF(SC), FB_UF(SE), FB_UF(SP), FB_UF(TO), FB_UF(AN),
  };
#undef FB_UF
  // No case folding here: "SP" finds its class, while "sp" gets the base object and with it the
  // base form of row 26.
  auto it = classes.find(uf);
  return it == classes.end() ? std::make_unique<TqbkNFeTemplateVersaoUF>() : it->second();
}

std::string TqbkNFeTemplates::ObterTemplate(TVersaoManual versao, const std::string& uf, const std::string& nomeTemplate) {
  // An unknown name returns the empty text and no error; in the recipient builders, formatar turns
  // an empty template into an exception.
  auto it = nomes().find(fb::lower(nomeTemplate));
  if (it == nomes().end()) return {};
  auto t = CriarTemplateUF(uf);
  // Has to come before Linha, which picks the text by this field; a new object starts as vm60.
  t->VersaoManual = versao;
  const std::string nome = it->first;
  std::string arg;
  // Row 19 is the one row that reads arg. The comparison is against the map's own key, already in
  // lower case, so the caller's spelling cannot break it.
  if (it->second == 19) arg = nome == "evento_manifestacaodestinatariocpf.xml" ? "CPF" : "CNPJ";
  return t->Linha(it->second, arg);
}

}  // namespace fb::nfe
