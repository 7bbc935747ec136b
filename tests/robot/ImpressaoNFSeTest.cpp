// What the NFS-e e-mails say (bodies byte for byte, subjects, links, attachment names), the print
// fields filled for the two cities that need them, and the SQL of the company's print data.
#include "robot/processor/nfse/EmailNFSe.h"
#include "robot/processor/nfse/EventosNFSe.h"
#include "robot/processor/nfse/UImpressao_nfs.h"

#include "robot/db/SqlDialeto.h"
#include "tests/nfse/NFSeNfsePrintTeste.h"
#include "tests/robot/VerificacaoTsql.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace robo;

namespace {

// A note as a city of the ABRASF 1.0x layout with the "ns4" prefix writes it: its RPS and its taker
// (whose CNPJ, registration and name come after the provider's).
const QString kNota =
    "<ns4:CompNfse xmlns:ns4=\"http://www.abrasf.org.br/nfse.xsd\"><ns4:Nfse><ns4:InfNfse Id=\"N4711\">"
    "<ns4:Numero>4711</ns4:Numero><ns4:CodigoVerificacao>AB+CD</ns4:CodigoVerificacao>"
    "<ns4:DataEmissao>2026-01-02T10:00:00</ns4:DataEmissao><ns4:IdentificacaoRps><ns4:Numero>999</ns4:Numero>"
    "<ns4:Serie>A</ns4:Serie><ns4:Tipo>1</ns4:Tipo></ns4:IdentificacaoRps><ns4:PrestadorServico>"
    "<ns4:IdentificacaoPrestador><ns4:Cnpj>11222333000181</ns4:Cnpj><ns4:InscricaoMunicipal>123 45"
    "</ns4:InscricaoMunicipal></ns4:IdentificacaoPrestador><ns4:RazaoSocial>OFICINA MODELO</ns4:RazaoSocial>"
    "</ns4:PrestadorServico><ns4:TomadorServico><ns4:IdentificacaoTomador><ns4:CpfCnpj><ns4:Cnpj>98765432000198"
    "</ns4:Cnpj></ns4:CpfCnpj><ns4:InscricaoMunicipal>777</ns4:InscricaoMunicipal></ns4:IdentificacaoTomador>"
    "<ns4:RazaoSocial>CLIENTE LTDA</ns4:RazaoSocial></ns4:TomadorServico></ns4:InfNfse></ns4:Nfse></ns4:CompNfse>";

// Settings shared by the e-mail tests, where by default only the city varies. No subject is set,
// so a test sees the built-in "NFSe número ..." unless it fills assunto itself. Each address has
// its own host name, so a link built from the wrong setting shows at once in a comparison.
AjustesEmailNFSe ajustes(const QString& cidade) {
  AjustesEmailNFSe a;
  a.cidade = cidade;
  a.remetente = "nfse@empresa.test";
  a.corpoEdoc = "Segue a nota.\r\n";
  a.paginaSaoPaulo = "https://sp.test";
  a.portalSaoPaulo = "https://portal.sp.test";
  a.notaSantos = "https://santos.test";
  a.portalSantos = "https://portal.santos.test/nfse";
  return a;
}

}  // namespace

// Compares the whole body as one string, so line ends, blank lines and doubled spaces count as
// much as the words. The registration "123 45" and the code "AB+CD" stand unchanged in the text
// but become "123%2045" and "AB%2BCD" in the link, where a bare plus could be read as a space.
TEST(EmailNFSe, TheTx2RoadsBodyIsTheNotesTextWithTheCitysLink) {
  const EmailNFSe e = MontarEmailNFSe(kNota, "4711", ajustes("SaoPaulo"));
  EXPECT_EQ(e.numero, "4711");
  EXPECT_FALSE(e.cancelada);
  EXPECT_EQ(e.assunto, "NFSe número 4711");
  // The attachment's base name has no extension: the number and "-nfs", to which a cancelled note
  // adds "_canc".
  EXPECT_EQ(e.nomeAnexo, "4711-nfs");
  // The values from the XML are encoded in the link.
  EXPECT_EQ(e.corpo.toStdString(),
            "Esta mensagem refere-se à Nota Fiscal Serviço - NFS-e No. 4711\r\n\r\n"
            "Razão Social: OFICINA MODELO\r\nE-mail: nfse@empresa.test\r\nCCM : 123 45\r\nCNPJ: 11222333000181\r\n\r\n\r\n"
            "Caso creia que esta mensagem tenha sido enviada pela Prefeitura de SaoPaulo, visualize a nota fiscal no "
            "endereço abaixo. Caso contrário, apague-a.\r\nhttps://sp.test/nfe.aspx?ccm=123%2045&nf=4711&cod=AB%2BCD\r\n"
            "\r\nAlternativamente, acesse o portal https://portal.sp.test/publico/verificacao.aspx e verifique a "
            "autenticidade da nota fiscal informando:\r\nCNPJ do prestador do serviço = 11222333000181\r\n"
            "Número da NFS-e =  4711\r\nCódigo de verificação = AB+CD\r\n");
}

// The number is the note's own as the caller gives it: the subject, the link, the body and the
// attachments carry it, never a "Numero" of the XML (the RPS's, the taker's street number, found
// before the note's own).
TEST(EmailNFSe, NumbersSubjectsLinksAndAttachmentNames) {
  // One row of the table below, filled by position. Most neighbouring fields are QString, so two
  // values swapped in a row still compile and show only as a failed comparison. The order is
  // label, input, settings, builder, then the expected values.
  struct Caso {
    const char* nome;
    QString xml, dado;  // the XML and the number the caller gives
    AjustesEmailNFSe a;
    // Chooses the builder under test: true calls MontarEmailNFSeEdoc, false MontarEmailNFSe.
    bool edoc;
    // The expected values. An empty link or portal means that the mail must have none, not that
    // the check is skipped.
    QString numero, assunto, link, portal, anexo;
    bool cancelada;
  };
  // A configured subject replaces the words "NFSe número" but not the number: 5902 gives "Nota da
  // Oficina - Número 5902". Its city, "Outra", has no link of its own.
  AjustesEmailNFSe comAssunto = ajustes("Outra");
  comAssunto.assunto = "Nota da Oficina";
  // The city matches here and only the addresses are missing. The expected link is empty, not a
  // relative "/nfe.aspx?..." built on an empty base.
  AjustesEmailNFSe semEnderecos = ajustes("SaoPaulo");
  semEnderecos.paginaSaoPaulo.clear();
  semEnderecos.portalSaoPaulo.clear();
  // The empty element goes beside Nfse, inside CompNfse, and its presence alone marks the note
  // cancelled, without any date. The copy is needed because replace changes the string in place
  // and kNota is const.
  const QString cancelada = QString(kNota).replace("</ns4:CompNfse>", "<ns4:NfseCancelamento/></ns4:CompNfse>");
  // The CNPJ in this link is the provider's 11222333000181; the taker's 98765432000198 is in the
  // same XML and must not turn up here.
  const QString santosLink =
      "https://santos.test/report/consultarNota?__report=nfs_ver4&cdVerificacao=AB%2BCD&numNota=4711&cnpjPrestador="
      "11222333000181";
  // A note whose RPS and taker's address come before its own number (as the XML of a city that
  // orders them so, or a note the reply gives without its number).
  const QString outrosAntes =
      "<CompNfse xmlns=\"urn:n\"><Nfse><InfNfse><IdentificacaoRps><Numero>779001</Numero></IdentificacaoRps>"
      "<TomadorServico><Endereco><Numero>200</Numero></Endereco></TomadorServico><Numero>5902</Numero>"
      "<CodigoVerificacao>CV1</CodigoVerificacao></InfNfse></Nfse></CompNfse>";
  // The only number in this XML is the RPS's 61, under a prefix that is not declared. No expected
  // value contains 61: the mail shows 5903 when the caller gives it, and an empty number when the
  // caller gives none.
  const QString semNumero = "<a><ns4:IdentificacaoRps><ns4:Numero>61</ns4:Numero></ns4:IdentificacaoRps></a>";
  // The caller's number is trimmed (" 999 " gives "999"), but only the attachment name loses path
  // characters: "../12/3" stays whole in the subject and becomes "123-nfs" as a file. The eDOC
  // rows follow another rule for links: a note that stands has none, even for SaoPaulo, while a
  // cancelled one gets the São Paulo link and portal, here with the cities Santos and X, and a
  // subject without the number.
  const std::vector<Caso> casos = {
      {"Santos", kNota, "4711", ajustes("Santos"), false, "4711", "NFSe número 4711", santosLink,
       "https://portal.santos.test/nfse", "4711-nfs", false},
      {"a city key in other letters gets no link", kNota, "4711", ajustes("saopaulo"), false, "4711",
       "NFSe número 4711", "", "", "4711-nfs", false},
      {"no addresses configured: no link", kNota, "4711", semEnderecos, false, "4711", "NFSe número 4711", "", "",
       "4711-nfs", false},
      {"cancelled, with a subject setting", cancelada, "4711", comAssunto, false, "4711",
       "Nota da Oficina - Número 4711 NFS-e E XML DE CANCELAMENTO DO TOMADOR", "", "", "4711-nfs_canc", true},
      {"the RPS's and the taker's numbers before the note's", outrosAntes, "5902", ajustes("SaoPaulo"), false, "5902",
       "NFSe número 5902", "https://sp.test/nfe.aspx?ccm=&nf=5902&cod=CV1", "https://portal.sp.test/publico/verificacao.aspx",
       "5902-nfs", false},
      {"the RPS's number only", semNumero, "5903", ajustes("X"), false, "5903", "NFSe número 5903", "", "", "5903-nfs",
       false},
      {"no number given", semNumero, "", ajustes("X"), false, "", "NFSe número ", "", "", "-nfs", false},
      {"a number naming a folder names none", "<a/>", "../12/3", ajustes("X"), false, "../12/3", "NFSe número ../12/3",
       "", "", "123-nfs", false},
      {"eDOC: the note's number", kNota, " 999 ", ajustes("SaoPaulo"), true, "999", "NFSe número 999", "", "",
       "999-nfs", false},
      {"eDOC: the RPS's and the taker's numbers before the note's", outrosAntes, "5902", comAssunto, true, "5902",
       "Nota da Oficina - Número 5902", "", "", "5902-nfs", false},
      {"eDOC: cancelled by its date", "<a><ns4:Numero>999</ns4:Numero><DataCancelamento>2026-01-02</DataCancelamento></a>",
       "999", ajustes("Santos"), true, "999", "NFS-e E XML DE CANCELAMENTO DO TOMADOR",
       "https://sp.test/nfe.aspx?ccm=&nf=999&cod=", "https://portal.sp.test/publico/verificacao.aspx", "999-nfs_canc",
       true},
      // The elements by name, whatever their prefix or namespace.
      {"a default namespace, cancelled", "<CompNfse xmlns=\"urn:n\"><Nfse><InfNfse><Numero>77</Numero></InfNfse></Nfse>"
       "<NfseCancelamento/></CompNfse>",
       "77", ajustes("X"), false, "77", "NFSe número 77 NFS-e E XML DE CANCELAMENTO DO TOMADOR", "", "", "77-nfs_canc",
       true},
      {"eDOC: another prefix, cancelled",
       "<ns2:a xmlns:ns2=\"urn:n\"><ns2:DataCancelamento>2026-01-02</ns2:DataCancelamento></ns2:a>", "88", ajustes("X"),
       true, "88", "NFS-e E XML DE CANCELAMENTO DO TOMADOR", "https://sp.test/nfe.aspx?ccm=&nf=88&cod=",
       "https://portal.sp.test/publico/verificacao.aspx", "88-nfs_canc", true},
      // A note the XML carries in CDATA is read from its text.
      {"in CDATA",
       "<r><![CDATA[<ns4:CompNfse><ns4:Nfse><ns4:InfNfse><ns4:Numero>55</ns4:Numero><ns4:CodigoVerificacao>K9"
       "</ns4:CodigoVerificacao><ns4:PrestadorServico><ns4:IdentificacaoPrestador><ns4:Cnpj>1</ns4:Cnpj>"
       "</ns4:IdentificacaoPrestador></ns4:PrestadorServico></ns4:InfNfse></ns4:Nfse></ns4:CompNfse>]]></r>",
       "55", ajustes("Santos"), false, "55", "NFSe número 55",
       "https://santos.test/report/consultarNota?__report=nfs_ver4&cdVerificacao=K9&numNota=55&cnpjPrestador=1",
       "https://portal.santos.test/nfse", "55-nfs", false},
  };
  for (const auto& c : casos) {
    // Names the row in a failure message. The checks are EXPECT, so a failing row does not keep
    // the later ones from running.
    SCOPED_TRACE(c.nome);
    const EmailNFSe e = c.edoc ? MontarEmailNFSeEdoc(c.xml, c.dado, c.a) : MontarEmailNFSe(c.xml, c.dado, c.a);
    EXPECT_EQ(e.numero, c.numero);
    EXPECT_EQ(e.cancelada, c.cancelada);
    EXPECT_EQ(e.assunto, c.assunto);
    EXPECT_EQ(e.link, c.link);
    EXPECT_EQ(e.portal, c.portal);
    EXPECT_EQ(e.nomeAnexo, c.anexo);
    // The link must stand on a line of its own with a blank line after it. Rows without a link are
    // left out because the search would shrink to bare line breaks, and eDOC rows because a note
    // that stands gets the settings' text as its body; the cancelled eDOC body is compared whole
    // in a later test.
    if (!c.edoc && !c.link.isEmpty()) {
      EXPECT_TRUE(e.corpo.contains("\r\n" + c.link + "\r\n\r\n"));
    }
  }
}

// The provider's name, registration and CNPJ (else CPF) and the verification code are the mailed
// note's own elements: never an element of that name that comes first elsewhere (the taker's,
// another note's) nor a tag inside a text, and nothing at all where the note cannot be told.
TEST(EmailNFSe, TheValuesAreTheNotesOwnElements) {
  // Declared as the default namespace on the root of a row, so the pieces built below can write
  // their element names without a prefix and still belong to it.
  const QString ns = "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"";
  // The provider as the 1.0x layout writes it, with Cnpj directly under IdentificacaoPrestador;
  // the taker below wraps its own in CpfCnpj.
  const auto prestador1 = [](const QString& cnpj, const QString& im, const QString& nome) {
    return "<PrestadorServico><IdentificacaoPrestador><Cnpj>" + cnpj + "</Cnpj><InscricaoMunicipal>" + im +
           "</InscricaoMunicipal></IdentificacaoPrestador><RazaoSocial>" + nome + "</RazaoSocial></PrestadorServico>";
  };
  // Has the same three kinds of value as the provider (CNPJ, registration, name), all different,
  // so a value taken from the wrong party fails the row whichever of the two comes first.
  const QString tomador1 =
      "<TomadorServico><IdentificacaoTomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj><InscricaoMunicipal>777"
      "</InscricaoMunicipal></IdentificacaoTomador><RazaoSocial>CLIENTE LTDA</RazaoSocial></TomadorServico>";
  // Builds one complete note. What is passed as corpo goes inside InfNfse, after the number and
  // code; depois goes after Nfse, the place where a cancellation stands. An empty codigo leaves
  // the element out instead of writing it empty.
  const auto comp = [&](const QString& numero, const QString& codigo, const QString& corpo, const QString& depois = {}) {
    return "<CompNfse><Nfse><InfNfse><Numero>" + numero + "</Numero>" +
           (codigo.isEmpty() ? QString() : "<CodigoVerificacao>" + codigo + "</CodigoVerificacao>") + corpo +
           "</InfNfse></Nfse>" + depois + "</CompNfse>";
  };
  // The input, the number of the mailed note and the values expected from that note. An empty
  // expected value means that the label stays in the body with nothing after it, as for the XML
  // cut short, where even the code K11 that can be read before the cut is not used.
  struct Caso {
    const char* nome;
    QString xml, numero;
    QString cnpj, ccm, razao, codigo;
    // Defaults to false, so only the row whose mailed note is cancelled spells it out. False is a
    // real expectation in the two-note row: note 7 is cancelled there, and note 8, the mailed one,
    // must not inherit it.
    bool cancelada = false;
  } casos[] = {
      {"1.0x: the provider, then the taker", "<ConsultarNfseRpsResposta " + ns + ">" +
       comp("5", "K5", prestador1("11222333000181", "12345", "OFICINA") + tomador1) + "</ConsultarNfseRpsResposta>",
       "5", "11222333000181", "12345", "OFICINA", "K5"},
      {"a city that writes the taker first", "<ConsultarNfseRpsResposta " + ns + ">" +
       comp("5", "K5", tomador1 + prestador1("11222333000181", "12345", "OFICINA")) + "</ConsultarNfseRpsResposta>",
       "5", "11222333000181", "12345", "OFICINA", "K5"},
      // 2.0x: the provider's identification is the service declaration's; a provider of a CPF and
      // no registration, its taker of a CNPJ and a registration.
      {"2.0x: a provider of a CPF", "<GerarNfseResposta " + ns + "><ListaNfse>" +
       comp("6", "K6",
            "<PrestadorServico><RazaoSocial>JOSE DA SILVA</RazaoSocial></PrestadorServico><DeclaracaoPrestacaoServico>"
            "<InfDeclaracaoPrestacaoServico><Competencia>2026-01-02</Competencia><Prestador><CpfCnpj><Cpf>12345678909"
            "</Cpf></CpfCnpj></Prestador><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj>"
            "<InscricaoMunicipal>777</InscricaoMunicipal></IdentificacaoTomador><RazaoSocial>CLIENTE LTDA</RazaoSocial>"
            "</Tomador></InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico>") +
       "</ListaNfse></GerarNfseResposta>",
       "6", "12345678909", "", "JOSE DA SILVA", "K6"},
      // Two notes, the mailed one second; the first one cancelled.
      {"the note of the number among others", "<ConsultarLoteRpsResposta " + ns + "><ListaNfse>" +
       comp("7", "K7", prestador1("99888777000166", "555", "OUTRA"), "<NfseCancelamento/>") +
       comp("0008", "K8", prestador1("11222333000181", "12345", "OFICINA")) + "</ListaNfse></ConsultarLoteRpsResposta>",
       "8", "11222333000181", "12345", "OFICINA", "K8"},
      {"the cancellation is the note's own", "<ConsultarNfseResposta " + ns + "><ListaNfse>" +
       comp("7", "K7", prestador1("99888777000166", "555", "OUTRA")) +
       comp("8", "K8", prestador1("11222333000181", "12345", "OFICINA"), "<NfseCancelamento/>") +
       "</ListaNfse></ConsultarNfseResposta>",
       "8", "11222333000181", "12345", "OFICINA", "K8", true},
      // A city that gives no code: a code (and a CNPJ) written inside the description or a comment
      // is text.
      {"tags inside a text", "<ns4:ConsultarNfseRpsResposta xmlns:ns4=\"http://www.abrasf.org.br/nfse.xsd\">"
       "<ns4:CompNfse><ns4:Nfse><ns4:InfNfse><ns4:Numero>9</ns4:Numero><!-- <ns4:Cnpj>99999999000191</ns4:Cnpj> -->"
       "<ns4:Servico><ns4:Discriminacao><![CDATA[Suporte <ns4:CodigoVerificacao>FORJADO</ns4:CodigoVerificacao>]]>"
       "</ns4:Discriminacao></ns4:Servico></ns4:InfNfse></ns4:Nfse></ns4:CompNfse></ns4:ConsultarNfseRpsResposta>",
       "9", "", "", "", ""},
      // The note's element written alone, its prefix declared nowhere.
      {"a prefix declared nowhere", "<ns4:InfNfse><ns4:Numero>10</ns4:Numero><ns4:CodigoVerificacao>K10"
       "</ns4:CodigoVerificacao><ns4:PrestadorServico><ns4:IdentificacaoPrestador><ns4:Cnpj>11222333000181</ns4:Cnpj>"
       "</ns4:IdentificacaoPrestador><ns4:RazaoSocial>OFICINA</ns4:RazaoSocial></ns4:PrestadorServico></ns4:InfNfse>",
       "10", "11222333000181", "", "OFICINA", "K10"},
      {"an XML cut short", "<ns4:InfNfse><ns4:Numero>11</ns4:Numero><ns4:CodigoVerificacao>K11</ns4:CodigoVerificacao>",
       "11", "", "", "", ""},
      // São Paulo's layout: the NFe of the number; its RPS's key also names the provider.
      {"São Paulo's layout", "<RetornoConsulta xmlns=\"http://www.prefeitura.sp.gov.br/nfe\"><NFe><ChaveNFe>"
       "<InscricaoPrestador>555</InscricaoPrestador><NumeroNFe>12</NumeroNFe><CodigoVerificacao>K12</CodigoVerificacao>"
       "</ChaveNFe><CPFCNPJPrestador><CNPJ>99888777000166</CNPJ></CPFCNPJPrestador><RazaoSocialPrestador>OUTRA"
       "</RazaoSocialPrestador></NFe><NFe><ChaveNFe><InscricaoPrestador>12345</InscricaoPrestador><NumeroNFe>13"
       "</NumeroNFe><CodigoVerificacao>K13</CodigoVerificacao></ChaveNFe><CPFCNPJPrestador><CNPJ>11222333000181</CNPJ>"
       "</CPFCNPJPrestador><RazaoSocialPrestador>OFICINA</RazaoSocialPrestador><CPFCNPJTomador><CNPJ>98765432000198"
       "</CNPJ></CPFCNPJTomador><RazaoSocialTomador>CLIENTE LTDA</RazaoSocialTomador></NFe></RetornoConsulta>",
       "13", "11222333000181", "12345", "OFICINA", "K13"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Santos serves all the rows because its link carries code, number and CNPJ together, so one
    // comparison covers what the body shows on separate lines.
    const EmailNFSe e = MontarEmailNFSe(c.xml, c.numero, ajustes("Santos"));
    // The line breaks on both sides pin the whole line: "OFICINA" would not pass for "OFICINA
    // MODELO", and an empty name needs the label followed directly by the line end.
    EXPECT_TRUE(e.corpo.contains("\r\nRazão Social: " + c.razao + "\r\n")) << e.corpo.toStdString();
    // A provider identified by a CPF appears under the same "CNPJ: " label: the 2.0x row expects
    // 12345678909 there, with an empty CCM above it.
    EXPECT_TRUE(e.corpo.contains("\r\nCCM : " + c.ccm + "\r\nCNPJ: " + c.cnpj + "\r\n")) << e.corpo.toStdString();
    // The code closes the body, so endsWith also shows that nothing follows it. With no code the
    // body still ends with the label.
    EXPECT_TRUE(e.corpo.endsWith("\r\nCódigo de verificação = " + c.codigo + "\r\n")) << e.corpo.toStdString();
    // The expected link is joined without encoding, which works because the codes and numbers of
    // these rows are plain letters and digits; a row with a space or a plus would need its encoded
    // form here. The number is the caller's spelling: the note written as "0008" is found by "8"
    // and linked as numNota=8.
    EXPECT_EQ(e.link.toStdString(), "https://santos.test/report/consultarNota?__report=nfs_ver4&cdVerificacao=" +
                                        c.codigo.toStdString() + "&numNota=" + c.numero.toStdString() +
                                        "&cnpjPrestador=" + c.cnpj.toStdString());
    EXPECT_EQ(e.cancelada, c.cancelada);
  }
}

// Covers both ways of the eDOC builder. A note that stands gives the configured text unchanged,
// and nothing from the XML enters it. A DataCancelamento inside the note switches to a composed
// text with the provider's data.
TEST(EmailNFSe, TheEdocBodyIsThePagesTextUnlessTheNoteWasCancelled) {
  EXPECT_EQ(MontarEmailNFSeEdoc(kNota, "999", ajustes("SaoPaulo")).corpo, "Segue a nota.\r\n");
  // São Paulo's layout: the note's key (registration, number, code), its RPS, its provider.
  const QString x =
      "<RetornoConsulta xmlns=\"http://www.prefeitura.sp.gov.br/nfe\"><Cabecalho Versao=\"1\"><Sucesso>true</Sucesso>"
      "</Cabecalho><NFe><ChaveNFe><InscricaoPrestador>777</InscricaoPrestador><NumeroNFe>999</NumeroNFe>"
      "<CodigoVerificacao>K1</CodigoVerificacao></ChaveNFe><ChaveRPS><InscricaoPrestador>777</InscricaoPrestador>"
      "<SerieRPS>A</SerieRPS><NumeroRPS>12</NumeroRPS></ChaveRPS><CPFCNPJPrestador><CNPJ>11222333000181</CNPJ>"
      "</CPFCNPJPrestador><RazaoSocialPrestador>OFICINA</RazaoSocialPrestador><DataCancelamento>2026-01-02"
      "</DataCancelamento><CPFCNPJTomador><CNPJ>98765432000198</CNPJ></CPFCNPJTomador></NFe></RetornoConsulta>";
  // Each value has a rival in the XML: the number is 999 and not the RPS's 12, and the CNPJ is the
  // provider's and not the taker's that follows the cancellation date. The city of the settings
  // appears in the first sentence, while the link and the portal are São Paulo's. The E-mail line
  // is expected blank although the settings have a sender.
  EXPECT_EQ(MontarEmailNFSeEdoc(x, "999", ajustes("Santos")).corpo.toStdString(),
            "Esta mensagem refere-se à Nota Fiscal de Serviço de Santos - NFS-e No. 999, que foi cancelada pelo  "
            "prestador de serviços:\r\n\r\nRazão Social: OFICINA\r\nE-mail: \r\nCCM : 777\r\nCNPJ: 11222333000181\r\n"
            "\r\n\r\nCaso creia que esta mensagem tenha sido enviada pela Prefeitura de São Paulo, visualize a nota "
            "fiscal no endereço abaixo. Caso contrário, apague-a.\r\nhttps://sp.test/nfe.aspx?ccm=777&nf=999&cod=K1\r\n"
            "\r\nAlternativamente, acesse o portal https://portal.sp.test/publico/verificacao.aspx e verifique a "
            "autenticidade da nota fiscal informando:\r\nCNPJ do prestador do serviço = 11222333000181\r\n"
            "Número da NFS-e =  999\r\nCódigo de verificação = K1\r\n");
}

// Both modules build their statements for the SQL Server dialect, and the joined result goes
// through one check. Only what the two todas functions return is covered, so a new query must be
// added there to be checked.
TEST(EmailNFSe, TheCompanyQueriesAreValidTsql) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  VerificarTsql(sql_impressao_nfse::todas(*d) + sql_eventos_nfse::todas(*d));
}

namespace {

// Adds to the print fixture what the field filling needs: a fixed company and header in place of
// database rows, and a short way to read a field.
class CamposImpressaoNFSe : public nfseimpressao::ImpressaoNFSe {
 protected:
  FontesCamposImpressaoNFSe fontes() {
    FontesCamposImpressaoNFSe f;
    f.empresa = [](const QString& c) -> QVariant {
      // The company name differs from the note's on purpose: if the filling replaced a value
      // already present, "OUTRA RAZAO" would show up in the test. A field missing from the map
      // comes back as an invalid QVariant, that is, with no value.
      const QMap<QString, QVariant> m = {{"NomeFantasiaPrestador", "OFICINA"},
                                         {"RazaoSocialPrestador", "OUTRA RAZAO"},
                                         {"TelefonePrestador", "1133334444"}};
      return m.value(c);
    };
    f.cabecalho = [](const QString& c) -> QVariant {
      // One amount is a double and the other a string, since a QVariant source may deliver either.
      const QMap<QString, QVariant> m = {{"TS_OutrasRetencoes", 1.5}, {"TS_ValorTotalServicos", "2000"}};
      return m.value(c);
    };
    return f;
  }
  // Goes to the first record before reading, so the result does not depend on where earlier calls
  // left the cursor. The responses loaded here hold a single note, which is therefore the one
  // read.
  std::string campo(const char* nome) {
    auto& p = impressao();
    p.Primeiro();
    return p.Campo(nome).AsString();
  }
};

}  // namespace

TEST_F(CamposImpressaoNFSe, OnlyEmptyFieldsOfTheTwoCitiesAreFilled) {
  using nfseimpressao::Nota;
  auto& p = impressao();
  // The two spellings of São Paulo must behave alike, unlike the e-mail link, which "saopaulo"
  // does not get. Curitiba is the counterexample, where the trade name stays empty.
  for (const char* cidade : {"SAOPAULO", "saopaulo", "Curitiba"}) {
    SCOPED_TRACE(cidade);
    // Loading again for each city drops what the previous round filled in; otherwise the trade
    // name "OFICINA" from SAOPAULO would still be there when Curitiba expects an empty field.
    p.CarregarXml(nfseimpressao::resposta({nfseimpressao::comp1(Nota{})}));
    const std::string razao = campo("RazaoSocialPrestador");
    // The name must already have a value before the filling, or the later comparison would not be
    // about keeping a value the note carries.
    ASSERT_FALSE(razao.empty());
    PreencherCamposImpressao(p, cidade, 3, fontes());
    const bool cidadeComCampos = QString(cidade).toUpper() == "SAOPAULO";
    EXPECT_EQ(campo("NomeFantasiaPrestador"), cidadeComCampos ? "OFICINA" : "");
    // A value the note carries is never replaced.
    EXPECT_EQ(campo("RazaoSocialPrestador"), razao);
    // The net value is expected alike for the three cities, whether or not the other fields were
    // filled.
    EXPECT_EQ(campo("ValorLiquidoNfse"), "1393.31");
  }
  // The RPS mode fills from the company and the header, values with two decimals.
  p.CarregarXml(nfseimpressao::resposta({nfseimpressao::comp1(Nota{})}));
  // Both Santos calls work on the same loaded note, so their order matters. With 1 the field stays
  // empty, which leaves it open for the call with 3 to fill; the other way round, "OFICINA" would
  // already be there.
  PreencherCamposImpressao(p, "SANTOS", 1, fontes());
  EXPECT_EQ(campo("NomeFantasiaPrestador"), "");
  PreencherCamposImpressao(p, "SANTOS", 3, fontes());
  EXPECT_EQ(campo("NomeFantasiaPrestador"), "OFICINA");
}
