/*
 * Copies fields out of reply texts by the position of fixed marks, and turns column values into
 * field texts. Each reader hands its marks to one of two copying helpers, one over a QString and
 * one over the UTF-8 bytes of a RespostaXml, which makes a QString of the copied part alone.
 * Readers tied to an element first cut the text at that element's start, because the helpers take
 * the first match. RespostaDaChave is the one place that parses: it removes other documents'
 * protocols, so that a reader run on its result finds the right one. Nothing here keeps state
 * between calls.
 */
#include "robot/processor/shared/uExtracaoTexto.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "common/xml/XmlOutside.h"
#include "robot/AGENTE_V05.h"
#include "robot/db/Conexao.h"

#include <QLocale>

#include <algorithm>

namespace robo {

namespace {

// Position search as the replies are read: an empty marker is found nowhere.
qsizetype posicao(const QString& texto, const QString& marcador) {
  return marcador.isEmpty() ? -1 : texto.indexOf(marcador);
}

// What precedes the access key of each kind in a reply (empty for an unknown kind).
QString marcadorChave(int tipo) {
  // Kind 2 matches only where Id is the first attribute and in double quotes; the mark takes in
  // the "NFe" prefix, so that the copy starts at the key itself.
  switch (tipo) {
    case 1: return "<chNFe>";
    case 2: return "<infNFe Id=\"NFe";
    case 3: return "<chCTe>";
    default: return QString();
  }
}

// Both marks are sought from the start of the text, so an end mark standing before the beginning
// makes the length negative and the result empty. With "<nRec>123</nRec", the mark "<nRec" and
// pulo 1: s = 0, e = 9, length 9 - 0 - 5 - 1 = 3, copied from position 6, "123".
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

// The cut comes first because a reply may hold an earlier xMotivo: its start mark would be copied
// instead, and its end mark would stand before the wanted start.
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
  // Tested here too, so that a reply that needs no filtering is not converted to UTF-8 and back.
  if (!ChaveAcesso44(chave)) return resposta;
  return RespostaDaChave(RespostaXml(resposta), protocolo, elementoChave, chave).texto();
}

namespace {

// The first occurrence of a mark in a reply's bytes (std::string_view::npos when absent; an empty
// mark is found nowhere): in valid UTF-8 a text's bytes stand only where the text does.
std::size_t posicaoUtf8(std::string_view texto, const QByteArray& marca) {
  return marca.isEmpty() ? std::string_view::npos : texto.find(std::string_view(marca.constData(), marca.size()));
}

// As copiar on the QString of the text: the text between the marks is made a QString alone.
QString copiarUtf8(std::string_view texto, const QString& inicio, const QString& fim, int pulo) {
  const QByteArray i = inicio.toUtf8(), f = fim.toUtf8();
  const std::size_t s = posicaoUtf8(texto, i);
  if (s == std::string_view::npos) return QString();
  const std::size_t e = posicaoUtf8(texto, f);
  // The sizes are unsigned: an end mark before the end of the start mark must be refused here, or
  // the subtraction below would wrap to a huge length.
  if (e == std::string_view::npos || e < s + static_cast<std::size_t>(i.size())) return QString();
  const std::string_view entre = texto.substr(s + i.size(), e - s - i.size());
  const QString t = QString::fromUtf8(entre.data(), static_cast<qsizetype>(entre.size()));
  // The skip is made after decoding, so it counts a UTF-16 unit as copiar does, not a byte.
  return t.size() - pulo <= 0 ? QString() : t.mid(pulo);
}

// The result is a view of the same bytes, valid only as long as the text it was cut from.
std::string_view aPartirDeUtf8(std::string_view texto, const QString& ancora) {
  const std::size_t p = texto.find(ancora.toStdString());
  return p == std::string_view::npos ? texto : texto.substr(p);
}

}  // namespace

QString ExtrairEntre(const RespostaXml& t, const QString& inicio, const QString& fim) {
  QString r = copiarUtf8(t.vista(), inicio, fim, 1);
  t.liberarPaginas();
  return r;
}

QString ExtrairEntreTags(const RespostaXml& t, const QString& inicio, const QString& fim) {
  QString r = copiarUtf8(t.vista(), inicio, fim, 0);
  t.liberarPaginas();
  return r;
}

QString ObterNRec(const RespostaXml& t) { return ExtrairEntre(t, "<nRec", "</nRec"); }

QString ObterChaveAcesso(const RespostaXml& texto, int tipo) {
  // The marks are ASCII, so their length as a QString is also their length in bytes, and the
  // position after one is a character's start, as trecho requires.
  const QString marcador = marcadorChave(tipo);
  if (marcador.isEmpty()) return QString();
  const std::size_t p = texto.vista().find(marcador.toStdString());
  if (p == std::string_view::npos) return QString();
  // 44 UTF-16 units take at most 132 bytes.
  return texto.trecho(p + static_cast<std::size_t>(marcador.size()), 44 * 3).left(44);
}

QString ObterMotivoProtNFe(const RespostaXml& t) {
  return copiarUtf8(aPartirDeUtf8(t.vista(), "<protNFe"), "<xMotivo", "</xMotivo", 1);
}

QString ObterMotivoProtMDFe(const RespostaXml& t) {
  return copiarUtf8(aPartirDeUtf8(t.vista(), "<protMDFe"), "<xMotivo", "</xMotivo", 1);
}

RespostaXml RespostaDaChave(const RespostaXml& resposta, const QString& protocolo, const QString& elementoChave,
                            const QString& chave) {
  if (!ChaveAcesso44(chave)) return resposta;
  const std::string nome = protocolo.toStdString(), campo = elementoChave.toStdString(), k = chave.toStdString();
  bool alheio = false;
  std::string parou;
  // One foreign key is enough to need the tree. When every protocol read carries this key and the
  // reading reached the end, the reply goes back as received, unparsed.
  for (const auto& p : fb::xml::fieldsOfElements(resposta.vista(), nome, {campo}, &parou)) alheio = alheio || p[0] != k;
  if (!alheio && parou.empty()) return resposta;
  // A reading that stopped early may have missed protocols: those of a reply that parses are
  // taken from its tree; a reply that does not parse at all is left to its reader.
  try {
    fb::xml::Document d = fb::xml::Document::parse(resposta.vista());
    // The elements come as a vector made beforehand, so removing a node does not disturb the loop.
    for (fb::xml::Node n : fb::xml::elementsNamed(d.root(), nome)) {
      const std::vector<fb::xml::Node> chaves = fb::xml::elementsNamed(n, campo);
      if (chaves.empty() || fb::trim(chaves.front().text()) != k) n.remove();
    }
    // This is the tree written out anew, not the bytes received.
    return RespostaXml(d.toString());
  } catch (const std::exception&) {
    return alheio ? RespostaXml() : resposta;
  }
}

QString ObterNRec(const QString& t) { return ExtrairEntre(t, "<nRec", "</nRec"); }
QString ObterNumero(const QString& t) { return ExtrairEntre(t, "<ns1:numero", "</ns1:numero"); }
// The skipped character is the one after the colon: "nRec: 35</xMotivo>" gives "35".
QString ObterMotivoRecibo(const QString& t) { return ExtrairEntre(t, "nRec:", "</xMotivo>"); }
QString ObterDataRegistroDPEC(const QString& t) { return ExtrairEntre(t, "<dhRegDPEC", "</dhRegDPEC"); }
QString ObterNumeroRegistroDPEC(const QString& t) { return ExtrairEntre(t, "<nRegDPEC", "</nRegDPEC"); }

QString ObterChaveAcesso(const QString& texto, int tipo) {
  const QString marcador = marcadorChave(tipo);
  if (marcador.isEmpty()) return QString();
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
  // Compared before trimming, so " & " is not emptied but comes back as "&".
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

// Pads or cuts on the left: with n = 4, "45" becomes "000045" and then "0045", while "12345" loses
// its first character and gives "2345".
QString CompletarZeros(const QString& texto, int n) {
  if (n <= 0) return QString();
  const QString t = QString(n, '0') + texto;
  return t.right(n);
}

int PosicaoTexto(const QString& sub, const QString& texto) { return static_cast<int>(posicao(texto, sub)) + 1; }

// No replacement yields a byte that belongs to one of the pairs, so the order of the four does not
// matter and a character already single stays.
QByteArray CorrigirAcentos(const QByteArray& texto) {
  QByteArray r = texto;
  r.replace("\xC3\xA7", "\xE7");
  r.replace("\xC3\xA3", "\xE3");
  r.replace("\xC3\xBA", "\xFA");
  r.replace("\xC3\xA1", "\xE1");
  return r;
}

QString CorrigirAcentosTexto(const QString& texto) {
  // The mending must run on Windows-1252 bytes: in UTF-8 a correct "ç" is itself the pair C3 A7
  // that CorrigirAcentos replaces.
  const std::string bytes = fb::utf8ToWindows1252(texto.toStdString());
  const QByteArray corrigido = CorrigirAcentos(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return QString::fromStdString(fb::windows1252ToUtf8(std::string_view(corrigido.constData(), corrigido.size())));
}

QString UltimoCaractere(const QString& texto) { return texto.isEmpty() ? QString() : texto.right(1); }

// The range is compared instead of using isDigit, which would also accept digits of other scripts.
bool ChaveAcesso44(const QString& texto) {
  if (texto.size() != 44) return false;
  for (const QChar c : texto)
    if (c < '0' || c > '9') return false;
  return true;
}

QString TextoColuna(const QVariant& v) {
  // Null is tested before the type, since a null value can still carry a numeric type.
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
  // Text is converted too, with "." as its decimal point: "12.5" passes, while "12,5" raises the
  // error.
  const double n = v.toDouble(&ok);
  if (!ok) throw ERobo("'" + TextoColuna(v) + "' is not a valid floating point value");
  return FormatarValor(n, casas);
}

}  // namespace robo
