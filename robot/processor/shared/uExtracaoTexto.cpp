#include "robot/processor/shared/uExtracaoTexto.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "common/xml/XmlOutside.h"
#include "robot/AGENTE_V05.h"
#include "robot/db/Conexao.h"

#include <QLocale>

namespace robo {

namespace {

// Position search as the replies are read: an empty marker is found nowhere.
qsizetype posicao(const QString& texto, const QString& marcador) {
  return marcador.isEmpty() ? -1 : texto.indexOf(marcador);
}

QString copiar(const QString& texto, const QString& inicio, const QString& fim, int pulo) {
  const int s = posicao(texto, inicio);
  if (s < 0) return QString();
  const int e = posicao(texto, fim);
  const int tamanho = e - s - static_cast<int>(inicio.size()) - pulo;
  if (e < 0 || tamanho <= 0) return QString();
  return texto.mid(s + inicio.size() + pulo, tamanho);
}

QString aPartirDe(const QString& texto, const QString& ancora) {
  const int p = texto.indexOf(ancora);
  return p < 0 ? texto : texto.mid(p);
}

QString motivoApos(const QString& texto, const QString& ancora) {
  return ExtrairEntre(aPartirDe(texto, ancora), "<xMotivo", "</xMotivo");
}

}  // namespace

QString ExtrairEntre(const QString& texto, const QString& inicio, const QString& fim) {
  return copiar(texto, inicio, fim, 1);
}

QString ExtrairEntreTags(const QString& texto, const QString& inicio, const QString& fim) {
  return copiar(texto, inicio, fim, 0);
}

QString RespostaDaChave(const QString& resposta, const QString& protocolo, const QString& elementoChave,
                        const QString& chave) {
  if (!ChaveAcesso44(chave)) return resposta;
  const std::string texto = resposta.toStdString(), nome = protocolo.toStdString(), campo = elementoChave.toStdString(),
                    k = chave.toStdString();
  bool alheio = false;
  for (const auto& p : fb::xml::fieldsOfElements(texto, nome, {campo})) alheio = alheio || p[0] != k;
  if (!alheio) return resposta;
  try {
    fb::xml::Document d = fb::xml::Document::parse(texto);
    for (fb::xml::Node n : fb::xml::elementsNamed(d.root(), nome)) {
      const std::vector<fb::xml::Node> chaves = fb::xml::elementsNamed(n, campo);
      if (chaves.empty() || fb::trim(chaves.front().text()) != k) n.remove();
    }
    return QString::fromStdString(d.toString());
  } catch (const std::exception&) {
    return QString();
  }
}

QString ObterNRec(const QString& t) { return ExtrairEntre(t, "<nRec", "</nRec"); }
QString ObterNumero(const QString& t) { return ExtrairEntre(t, "<ns1:numero", "</ns1:numero"); }
QString ObterMotivoRecibo(const QString& t) { return ExtrairEntre(t, "nRec:", "</xMotivo>"); }
QString ObterDataRegistroDPEC(const QString& t) { return ExtrairEntre(t, "<dhRegDPEC", "</dhRegDPEC"); }
QString ObterNumeroRegistroDPEC(const QString& t) { return ExtrairEntre(t, "<nRegDPEC", "</nRegDPEC"); }

QString ObterChaveAcesso(const QString& texto, int tipo) {
  QString marcador;
  switch (tipo) {
    case 1: marcador = "<chNFe>"; break;
    case 2: marcador = "<infNFe Id=\"NFe"; break;
    case 3: marcador = "<chCTe>"; break;
    default: return QString();
  }
  const int p = texto.indexOf(marcador);
  if (p < 0) return QString();
  return texto.mid(p + marcador.size(), 44);
}

QString ObterChaveAcessoId(const QString& texto, int tipo) { return ObterChaveAcesso(texto, tipo); }

QString ObterMotivoProtNFe(const QString& t) { return motivoApos(t, "<protNFe"); }
QString ObterMotivoCancelamento(const QString& t) { return motivoApos(t, "<infCanc"); }
QString ObterMotivoInutilizacao(const QString& t) { return motivoApos(t, "<infInut"); }
QString ObterMotivoProtMDFe(const QString& t) { return motivoApos(t, "<protMDFe"); }
QString ObterMotivoEvento(const QString& t) { return motivoApos(t, "<infEvento"); }
QString ObterMotivoCLe(const QString& t) { return motivoApos(t, "<retCadCLe"); }
QString ObterChaveCLe(const QString& t) { return ExtrairEntreTags(t, "<chvCLe>", "</chvCLe>"); }

QString LimparValor(const QString& valor) {
  if (valor == "&") return QString();
  int i = 0, j = static_cast<int>(valor.size());
  while (i < j && valor[i].unicode() <= 32) ++i;
  while (j > i && valor[j - 1].unicode() <= 32) --j;
  return valor.mid(i, j - i);
}

QString FormatarValor(double valor, int casas) {
  // The number under a comma decimal separator, then digits kept and commas turned into ".".
  const QString formatado = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(valor, 'f', casas);
  QString r;
  for (QChar c : formatado) {
    if (c.isDigit()) r += c;
    else if (c == ',') r += '.';
  }
  return r;
}

QString CompletarZeros(const QString& texto, int n) {
  if (n <= 0) return QString();
  const QString t = QString(n, '0') + texto;
  return t.right(n);
}

int PosicaoTexto(const QString& sub, const QString& texto) { return static_cast<int>(posicao(texto, sub)) + 1; }

QByteArray CorrigirAcentos(const QByteArray& texto) {
  QByteArray r = texto;
  r.replace("\xC3\xA7", "\xE7");
  r.replace("\xC3\xA3", "\xE3");
  r.replace("\xC3\xBA", "\xFA");
  r.replace("\xC3\xA1", "\xE1");
  return r;
}

QString CorrigirAcentosTexto(const QString& texto) {
  const std::string bytes = fb::utf8ToWindows1252(texto.toStdString());
  const QByteArray corrigido = CorrigirAcentos(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return QString::fromStdString(fb::windows1252ToUtf8(std::string_view(corrigido.constData(), corrigido.size())));
}

QString UltimoCaractere(const QString& texto) { return texto.isEmpty() ? QString() : texto.right(1); }

bool ChaveAcesso44(const QString& texto) {
  if (texto.size() != 44) return false;
  for (const QChar c : texto)
    if (c < '0' || c > '9') return false;
  return true;
}

QString TextoColuna(const QVariant& v) {
  if (v.isNull() || !v.isValid()) return QString();
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return db::textoNumero(v);
    default:
      return v.toString();
  }
}

QString FormatarValorColuna(const QVariant& v, int casas) {
  bool ok = false;
  const double n = v.toDouble(&ok);
  if (!ok) throw ERobo("'" + TextoColuna(v) + "' is not a valid floating point value");
  return FormatarValor(n, casas);
}

}  // namespace robo
