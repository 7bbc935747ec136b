#include "robot/processor/nfse/EmailNFSe.h"

#include "common/Text.h"
#include "common/xml/XmlDocument.h"

#include <QUrl>

#include <list>
#include <string_view>
#include <vector>

namespace robo {

namespace {

const QString CRLF = "\r\n";

// An element's local name, also where its prefix is declared nowhere (the parser then keeps
// "ns4:Cnpj" whole as its name).
std::string nomeLocal(const fb::xml::Node& n) {
  const std::string nome = n.namespaceUri().empty() ? n.name() : n.localName();
  const auto p = nome.rfind(':');
  return p == std::string::npos ? nome : nome.substr(p + 1);
}

fb::xml::Node filho(const fb::xml::Node& pai, std::string_view nome) {
  if (!pai) return {};
  for (const fb::xml::Node& f : pai.childElements())
    if (nomeLocal(f) == nome) return f;
  return {};
}

// The element down a path of child names from `n`; null when one is missing.
fb::xml::Node abaixo(fb::xml::Node n, std::initializer_list<std::string_view> caminho) {
  for (std::string_view nome : caminho) n = filho(n, nome);
  return n;
}

QString textoDe(const fb::xml::Node& n) { return n ? QString::fromStdString(n.text()).trimmed() : QString(); }

// The first of the elements that has a text.
QString primeiroTexto(std::initializer_list<fb::xml::Node> nos) {
  for (const fb::xml::Node& n : nos)
    if (const QString t = textoDe(n); !t.isEmpty()) return t;
  return QString();
}

// A note number as digits without the zeros before them.
QString semZerosAEsquerda(const QString& t) {
  QString n = t.trimmed();
  while (n.size() > 1 && n.startsWith('0')) n.remove(0, 1);
  return n;
}

// Where the layouts keep a note: the ABRASF ones in InfNfse (its own Numero), São Paulo's in NFe
// (ChaveNFe/NumeroNFe).
bool ehNota(const std::string& nome) { return nome == "InfNfse" || nome == "NFe"; }

QString numeroDaNota(const fb::xml::Node& nota) {
  return textoDe(nomeLocal(nota) == "NFe" ? abaixo(nota, {"ChaveNFe", "NumeroNFe"}) : filho(nota, "Numero"));
}

// The notes below `n` (not looking inside a note), and the texts that may carry a message as XML
// (escaped, or in a CDATA section).
void procurarNotas(const fb::xml::Node& n, std::vector<fb::xml::Node>& notas, std::vector<std::string>& textos) {
  for (fb::xml::Node f = n.firstChild(); f; f = f.nextSibling()) {
    if (f.type() == fb::xml::NodeType::Element) {
      if (ehNota(nomeLocal(f))) notas.push_back(f);
      else procurarNotas(f, notas, textos);
    } else if (f.type() == fb::xml::NodeType::Text || f.type() == fb::xml::NodeType::CData) {
      std::string t = fb::trim(f.text());
      if (!t.empty() && t.front() == '<') textos.push_back(std::move(t));
    }
  }
}

// Whether `n` or an element below it has the local name.
bool temElemento(const fb::xml::Node& n, std::string_view nome) {
  if (!n) return false;
  for (const fb::xml::Node& f : n.childElements())
    if (nomeLocal(f) == nome || temElemento(f, nome)) return true;
  return false;
}

// What the e-mail reads of its note, each value from the note's own element: the note of the XML
// whose own number is the one the e-mail names, else the XML's only note; its verification code;
// its provider's identification (CNPJ, else CPF; municipal registration) and name. Never the first
// element of a name anywhere in the XML (a taker's or an intermediary's CNPJ, registration or name
// may come before the provider's, another note's before this one's), nor a tag inside a text (a
// message, a description in a CDATA section). An XML that does not parse, or whose note cannot be
// told, gives empty values. A message the XML carries as text (escaped, or in a CDATA section) is
// read from that text.
class ValoresNota {
 public:
  ValoresNota(const RespostaXml& xml, const QString& numero) {
    fb::xml::ParseOptions o;
    o.keepComments = false;
    std::vector<std::string> textos;
    try {
      docs_.push_back(fb::xml::Document::parse(xml.vista(), o));
      procurarNotas(docs_.back().documentNode(), notas_, textos);
    } catch (const std::exception&) {
    }
    xml.liberarPaginas();
    // A message carried as text: read as XML, a level or two down, until one holds notes.
    for (int nivel = 0; nivel < 3 && notas_.empty() && !textos.empty(); ++nivel) {
      std::vector<std::string> dentro;
      for (const std::string& t : textos) {
        try {
          docs_.push_back(fb::xml::Document::parse(t, o));
          procurarNotas(docs_.back().documentNode(), notas_, dentro);
        } catch (const std::exception&) {
        }
      }
      textos = std::move(dentro);
    }
    for (const fb::xml::Node& n : notas_) {
      if (!numero.trimmed().isEmpty() && semZerosAEsquerda(numeroDaNota(n)) == semZerosAEsquerda(numero)) {
        nota_ = n;
        break;
      }
    }
    if (!nota_ && notas_.size() == 1) nota_ = notas_.front();
    if (!nota_) return;
    if (nomeLocal(nota_) == "NFe") {
      codigo = textoDe(abaixo(nota_, {"ChaveNFe", "CodigoVerificacao"}));
      inscricao = textoDe(abaixo(nota_, {"ChaveNFe", "InscricaoPrestador"}));
      cnpj = primeiroTexto({abaixo(nota_, {"CPFCNPJPrestador", "CNPJ"}), abaixo(nota_, {"CPFCNPJPrestador", "CPF"})});
      razaoSocial = textoDe(filho(nota_, "RazaoSocialPrestador"));
      return;
    }
    codigo = textoDe(filho(nota_, "CodigoVerificacao"));
    const fb::xml::Node prestador = filho(nota_, "PrestadorServico");
    razaoSocial = textoDe(filho(prestador, "RazaoSocial"));
    // The provider's identification: in the note's provider (1.0x), else in the service declaration
    // the note carries (2.0x).
    const fb::xml::Node id1 = filho(prestador, "IdentificacaoPrestador");
    const fb::xml::Node id2 = abaixo(nota_, {"DeclaracaoPrestacaoServico", "InfDeclaracaoPrestacaoServico", "Prestador"});
    cnpj = primeiroTexto({abaixo(id1, {"CpfCnpj", "Cnpj"}), filho(id1, "Cnpj"), abaixo(id2, {"CpfCnpj", "Cnpj"}),
                          filho(id2, "Cnpj"), abaixo(id1, {"CpfCnpj", "Cpf"}), filho(id1, "Cpf"),
                          abaixo(id2, {"CpfCnpj", "Cpf"}), filho(id2, "Cpf")});
    inscricao = primeiroTexto({filho(id1, "InscricaoMunicipal"), filho(id2, "InscricaoMunicipal")});
  }

  // Whether the note was cancelled: an ABRASF note's CompNfse holds its cancellation
  // (NfseCancelamento); without a note of a CompNfse, any NfseCancelamento element of the XML.
  bool cancelamentoAbrasf() const {
    for (fb::xml::Node p = nota_ ? nota_.parent() : fb::xml::Node(); p; p = p.parent())
      if (p.type() == fb::xml::NodeType::Element && nomeLocal(p) == "CompNfse") return temElemento(p, "NfseCancelamento");
    for (const fb::xml::Document& d : docs_)
      if (temElemento(d.documentNode(), "NfseCancelamento")) return true;
    return false;
  }
  // Whether the note has a cancellation date: São Paulo's note's own; without such a note, any
  // DataCancelamento element of the XML that has a text.
  bool dataCancelamento() const {
    if (nota_ && nomeLocal(nota_) == "NFe") return !textoDe(filho(nota_, "DataCancelamento")).isEmpty();
    for (const fb::xml::Document& d : docs_)
      if (comTexto(d.documentNode(), "DataCancelamento")) return true;
    return false;
  }

  QString cnpj, inscricao, razaoSocial, codigo;

 private:
  static bool comTexto(const fb::xml::Node& n, std::string_view nome) {
    for (const fb::xml::Node& f : n.childElements())
      if ((nomeLocal(f) == nome && !textoDe(f).isEmpty()) || comTexto(f, nome)) return true;
    return false;
  }

  std::list<fb::xml::Document> docs_;
  std::vector<fb::xml::Node> notas_;
  fb::xml::Node nota_;
};

// A value taken into a link's query.
QString url(const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); }

QString linkSaoPaulo(const AjustesEmailNFSe& a, const QString& inscricao, const QString& numero,
                     const QString& codigo) {
  if (a.paginaSaoPaulo.isEmpty()) return QString();
  return a.paginaSaoPaulo + "/nfe.aspx?ccm=" + url(inscricao) + "&nf=" + url(numero) + "&cod=" + url(codigo);
}

QString portalSaoPaulo(const AjustesEmailNFSe& a) {
  return a.portalSaoPaulo.isEmpty() ? QString() : a.portalSaoPaulo + "/publico/verificacao.aspx";
}

QString assuntoPadrao(const AjustesEmailNFSe& a, const QString& numero) {
  return a.assunto.isEmpty() ? "NFSe número " + numero : a.assunto + " - Número " + numero;
}

// The body's closing part: where to see the note and how to verify it.
QString verificacao(const QString& cidade, const QString& link, const QString& portal, const QString& cnpj,
                    const QString& numero, const QString& codigo) {
  return "Caso creia que esta mensagem tenha sido enviada pela Prefeitura de " + cidade +
         ", visualize a nota fiscal no endereço abaixo. Caso contrário, apague-a." + CRLF + link + CRLF + CRLF +
         "Alternativamente, acesse o portal " + portal +
         " e verifique a autenticidade da nota fiscal informando:" + CRLF + "CNPJ do prestador do serviço = " + cnpj +
         CRLF + "Número da NFS-e =  " + numero + CRLF + "Código de verificação = " + codigo + CRLF;
}

QString nomeAnexo(const QString& numero, bool cancelada) {
  return SomenteLetrasDigitos(numero) + (cancelada ? "-nfs_canc" : "-nfs");
}

}  // namespace

QString SomenteLetrasDigitos(const QString& texto, const QString& extras) {
  QString r;
  for (const QChar ch : texto) {
    const char16_t u = ch.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || extras.contains(ch)) r += ch;
  }
  return r;
}

EmailNFSe MontarEmailNFSe(const QString& xml, const QString& numero, const AjustesEmailNFSe& a) {
  return MontarEmailNFSe(RespostaXml(xml), numero, a);
}

EmailNFSe MontarEmailNFSe(const RespostaXml& xml, const QString& numero, const AjustesEmailNFSe& a) {
  EmailNFSe e;
  e.numero = numero.trimmed();
  const ValoresNota nota(xml, e.numero);
  e.cancelada = nota.cancelamentoAbrasf();
  if (a.cidade == "SaoPaulo") {
    e.link = linkSaoPaulo(a, nota.inscricao, e.numero, nota.codigo);
    e.portal = portalSaoPaulo(a);
  } else if (a.cidade == "Santos") {
    if (!a.notaSantos.isEmpty())
      e.link = a.notaSantos + "/report/consultarNota?__report=nfs_ver4&cdVerificacao=" + url(nota.codigo) +
               "&numNota=" + url(e.numero) + "&cnpjPrestador=" + url(nota.cnpj);
    e.portal = a.portalSantos;
  }
  e.corpo = "Esta mensagem refere-se à Nota Fiscal Serviço - NFS-e No. " + e.numero +
            (e.cancelada ? ", que foi cancelada pelo  prestador de serviços:" : "") + CRLF + CRLF +
            "Razão Social: " + nota.razaoSocial + CRLF + "E-mail: " + a.remetente + CRLF + "CCM : " + nota.inscricao +
            CRLF + "CNPJ: " + nota.cnpj + CRLF + CRLF + CRLF +
            verificacao(a.cidade, e.link, e.portal, nota.cnpj, e.numero, nota.codigo);
  e.assunto = assuntoPadrao(a, e.numero) + (e.cancelada ? " NFS-e E XML DE CANCELAMENTO DO TOMADOR" : "");
  e.nomeAnexo = nomeAnexo(e.numero, e.cancelada);
  return e;
}

EmailNFSe MontarEmailNFSeEdoc(const QString& xml, const QString& numero, const AjustesEmailNFSe& a) {
  return MontarEmailNFSeEdoc(RespostaXml(xml), numero, a);
}

EmailNFSe MontarEmailNFSeEdoc(const RespostaXml& xml, const QString& numero, const AjustesEmailNFSe& a) {
  EmailNFSe e;
  e.numero = numero.trimmed();
  const ValoresNota nota(xml, e.numero);
  e.cancelada = nota.dataCancelamento();
  if (e.cancelada) {
    e.link = linkSaoPaulo(a, nota.inscricao, e.numero, nota.codigo);
    e.portal = portalSaoPaulo(a);
    e.assunto = "NFS-e E XML DE CANCELAMENTO DO TOMADOR";
    e.corpo = "Esta mensagem refere-se à Nota Fiscal de Serviço de Santos - NFS-e No. " + e.numero +
              ", que foi cancelada pelo  prestador de serviços:" + CRLF + CRLF + "Razão Social: " + nota.razaoSocial +
              CRLF + "E-mail: " + CRLF + "CCM : " + nota.inscricao + CRLF + "CNPJ: " + nota.cnpj + CRLF + CRLF + CRLF +
              verificacao("São Paulo", e.link, e.portal, nota.cnpj, e.numero, nota.codigo);
  } else {
    e.assunto = assuntoPadrao(a, e.numero);
    e.corpo = a.corpoEdoc;
  }
  e.nomeAnexo = nomeAnexo(e.numero, e.cancelada);
  return e;
}

namespace sql_impressao_nfse {

QString printRps(const db::SqlDialeto& d) {
  return "SELECT '' AS NaturezaOperacao,"
         "       '' AS CodigoCnae,"
         "       B.NOME_FANTASIA AS NomeFantasiaPrestador,"
         "       B.NOME          AS RazaoSocialPrestador,"
         "       " + d.concatenar({"COALESCE(C.TIPO_ENDERECO,'Rua')", "C.ENDERECO"}) + " AS EnderecoPrestador,"
         "       C.NUMERO        AS NumeroEnderecoPrestador,"
         "       C.COMPLEMENTO   AS ComplementoEnderecoPrestador,"
         "       C.BAIRRO        AS BairroPrestador,"
         "       C.CEP           AS CepPrestador,"
         "       C.ESTADO        AS UfPrestador,"
         "       " + d.concatenar({d.numeroComoTexto("D.DDD"), d.numeroComoTexto("D.NUMERO")}) +
         " AS TelefonePrestador,"
         "       E.EMAIL         AS EmailPrestador,"
         "       ''              AS TelefoneTomador"
         "  FROM " + d.semBloqueio("EMPRESAS_USUARIAS", "A") +
         "  JOIN " + d.semBloqueio("ENTIDADES", "B") + " ON B.ENTIDADE = A.ENTIDADE"
         "  JOIN " + d.semBloqueio("ENDERECOS", "C") + " ON C.ENTIDADE = A.ENTIDADE"
         "  LEFT JOIN " + d.semBloqueio("TELEFONES", "D") + " ON D.ENTIDADE = A.ENTIDADE AND D.TIPO_TELEFONE = 1"
         "  LEFT JOIN " + d.semBloqueio("EMAIL", "E") + " ON E.ENTIDADE = A.ENTIDADE AND E.PREFERENCIAL = 'S'"
         " WHERE A.EMPRESA_USUARIA = ?";
}

QString brasao(const db::SqlDialeto& d) {
  return "SELECT BRASAO_NFS FROM " + d.semBloqueio("EMPRESAS_USUARIAS") + " WHERE EMPRESA_USUARIA = ?";
}

QString cabecalho(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFS_CABECALHO") + " WHERE REGISTRO_NFS = ?";
}

QStringList todas(const db::SqlDialeto& d) { return {printRps(d), brasao(d), cabecalho(d)}; }

}  // namespace sql_impressao_nfse

}  // namespace robo
