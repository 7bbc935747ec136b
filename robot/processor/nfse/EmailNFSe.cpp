#include "robot/processor/nfse/EmailNFSe.h"

#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <QUrl>

#include <optional>

namespace robo {

namespace {

const QString CRLF = "\r\n";

QString entre(const RespostaXml& xml, const QString& tag) {
  return ExtrairEntreTags(xml, "<" + tag + ">", "</" + tag + ">");
}

// Whether `n` or an element below it has a prefix no declaration binds ("ns4:Cnpj" in no
// namespace).
bool prefixoSemDeclaracao(const fb::xml::Node& n) {
  if (n.namespaceUri().empty() && n.name().find(':') != std::string::npos) return true;
  for (const fb::xml::Node& f : n.childElements())
    if (prefixoSemDeclaracao(f)) return true;
  return false;
}

// A note's values by element name, whatever prefix or namespace its city writes them with: the
// text of the first element of that local name, in document order. Where the XML does not load
// (or uses a prefix it never declares), or holds no such element (a note carried in a CDATA
// section), the value is the text between the literal tags it was always read from
// ("<ns4:Cnpj>", "<CodigoVerificacao>"), so a reply with those tags reads as it always did.
class ValoresNota {
 public:
  explicit ValoresNota(const RespostaXml& xml) : xml_(xml) {
    try {
      fb::xml::ParseOptions o;
      o.keepComments = false;
      doc_.emplace(fb::xml::Document::parse(xml.vista(), o));
      if (prefixoSemDeclaracao(doc_->root())) doc_.reset();
    } catch (const std::exception&) {
      doc_.reset();
    }
    xml.liberarPaginas();
  }

  QString valor(const char* nome, const QString& literal) const {
    if (const fb::xml::Node n = elemento(doc_ ? doc_->root() : fb::xml::Node(), nome))
      return QString::fromStdString(n.text());
    return entre(xml_, literal);
  }
  // The child `filho` of the first element `pai`; the literal text between `abre` and `fecha`.
  QString valorEm(const char* pai, const char* filho, const QString& abre, const QString& fecha) const {
    const fb::xml::Node p = elemento(doc_ ? doc_->root() : fb::xml::Node(), pai);
    if (const fb::xml::Node n = elemento(p, filho)) return QString::fromStdString(n.text());
    return ExtrairEntreTags(xml_, abre, fecha);
  }
  // Whether an element of that local name is there; else whether the literal text is (letter case
  // aside).
  bool existe(const char* nome, const QString& literal) const {
    return elemento(doc_ ? doc_->root() : fb::xml::Node(), nome) || xml_.contem(literal, Qt::CaseInsensitive);
  }

 private:
  static fb::xml::Node elemento(const fb::xml::Node& dentro, const char* nome) {
    if (!dentro) return {};
    if (dentro.localName() == nome) return dentro;
    const std::vector<fb::xml::Node> v = fb::xml::elementsNamed(dentro, nome);
    return v.empty() ? fb::xml::Node() : v.front();
  }

  const RespostaXml& xml_;
  std::optional<fb::xml::Document> doc_;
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
  const ValoresNota nota(xml);
  EmailNFSe e;
  e.numero = numero.trimmed();
  e.cancelada = nota.existe("NfseCancelamento", "ns4:NfseCancelamento");
  const QString cnpj = nota.valor("Cnpj", "ns4:Cnpj");
  const QString codigo = nota.valor("CodigoVerificacao", "ns4:CodigoVerificacao");
  if (a.cidade == "SaoPaulo") {
    e.link = linkSaoPaulo(a, nota.valor("InscricaoPrestador", "InscricaoPrestador"), e.numero,
                          nota.valor("CodigoVerificacao", "CodigoVerificacao"));
    e.portal = portalSaoPaulo(a);
  } else if (a.cidade == "Santos") {
    if (!a.notaSantos.isEmpty())
      e.link = a.notaSantos + "/report/consultarNota?__report=nfs_ver4&cdVerificacao=" + url(codigo) +
               "&numNota=" + url(e.numero) + "&cnpjPrestador=" + url(cnpj);
    e.portal = a.portalSantos;
  }
  e.corpo = "Esta mensagem refere-se à Nota Fiscal Serviço - NFS-e No. " + e.numero +
            (e.cancelada ? ", que foi cancelada pelo  prestador de serviços:" : "") + CRLF + CRLF +
            "Razão Social: " + nota.valor("RazaoSocial", "ns4:RazaoSocial") + CRLF + "E-mail: " + a.remetente + CRLF +
            "CCM : " + nota.valor("InscricaoMunicipal", "ns4:InscricaoMunicipal") + CRLF + "CNPJ: " + cnpj + CRLF +
            CRLF + CRLF + verificacao(a.cidade, e.link, e.portal, cnpj, e.numero, codigo);
  e.assunto = assuntoPadrao(a, e.numero) + (e.cancelada ? " NFS-e E XML DE CANCELAMENTO DO TOMADOR" : "");
  e.nomeAnexo = nomeAnexo(e.numero, e.cancelada);
  return e;
}

EmailNFSe MontarEmailNFSeEdoc(const QString& xml, const QString& numero, const AjustesEmailNFSe& a) {
  return MontarEmailNFSeEdoc(RespostaXml(xml), numero, a);
}

EmailNFSe MontarEmailNFSeEdoc(const RespostaXml& xml, const QString& numero, const AjustesEmailNFSe& a) {
  const ValoresNota nota(xml);
  EmailNFSe e;
  e.numero = numero.trimmed();
  e.cancelada = !nota.valor("DataCancelamento", "DataCancelamento").isEmpty();
  if (e.cancelada) {
    const QString inscricao = nota.valor("InscricaoPrestador", "InscricaoPrestador");
    const QString codigo = nota.valor("CodigoVerificacao", "CodigoVerificacao");
    const QString cnpj = nota.valorEm("CPFCNPJPrestador", "CNPJ", "<CPFCNPJPrestador><CNPJ>", "</CNPJ></CPFCNPJPrestador>");
    e.link = linkSaoPaulo(a, inscricao, e.numero, codigo);
    e.portal = portalSaoPaulo(a);
    e.assunto = "NFS-e E XML DE CANCELAMENTO DO TOMADOR";
    e.corpo = "Esta mensagem refere-se à Nota Fiscal de Serviço de Santos - NFS-e No. " + e.numero +
              ", que foi cancelada pelo  prestador de serviços:" + CRLF + CRLF + "Razão Social: " +
              nota.valor("RazaoSocialPrestador", "RazaoSocialPrestador") + CRLF + "E-mail: " + CRLF + "CCM : " +
              inscricao + CRLF + "CNPJ: " + cnpj + CRLF + CRLF + CRLF +
              verificacao("São Paulo", e.link, e.portal, cnpj, e.numero, codigo);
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
