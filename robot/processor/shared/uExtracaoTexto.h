// Reading the authorities' replies as plain text: find a marker and copy what follows, without
// parsing the XML; and the formatters that turn column values into field texts. Positions refer
// to the first occurrence of a marker in the whole text; searches are case-sensitive, and an
// empty marker is never found.
#pragma once

#include "robot/processor/shared/RespostaXml.h"

#include <QString>
#include <QVariant>

namespace robo {

// Between the first `inicio` and the first `fim`, skipping one character after `inicio` (the ">"
// that closes an element's start when the marker is "<name"). Empty when either marker is
// missing or the end comes first.
QString ExtrairEntre(const QString& texto, const QString& inicio, const QString& fim);
// The same without skipping a character.
QString ExtrairEntreTags(const QString& texto, const QString& inicio, const QString& fim);

QString ObterNRec(const QString& texto);
QString ObterNumero(const QString& texto);
QString ObterMotivoRecibo(const QString& texto);
QString ObterDataRegistroDPEC(const QString& texto);
QString ObterNumeroRegistroDPEC(const QString& texto);
// The 44 characters after "<chNFe>" (kind 1), after the infNFe element's Id prefix (kind 2) or
// after "<chCTe>" (kind 3); fewer when the text ends sooner; empty for another kind.
QString ObterChaveAcesso(const QString& texto, int tipo);
QString ObterChaveAcessoId(const QString& texto, int tipo);
// The reason after the first occurrence of the anchor ("<protNFe", "<infCanc", ...), or in the
// whole text when the anchor is absent.
QString ObterMotivoProtNFe(const QString& texto);
QString ObterMotivoCancelamento(const QString& texto);
QString ObterMotivoInutilizacao(const QString& texto);
QString ObterMotivoProtMDFe(const QString& texto);
QString ObterMotivoEvento(const QString& texto);
QString ObterMotivoCLe(const QString& texto);
QString ObterChaveCLe(const QString& texto);

// The reply as it concerns the document of this access key: the protocols (elements of the local
// name `protocolo`, such as "protNFe") that carry another key, or none, in their element
// `elementoChave` (such as "chNFe") are left out, so that what is read of the reply is the
// document's own protocol. A reply without such protocols comes back as it is, as does any reply
// when the key is not one of 44 digits; a reply that holds them but does not parse comes back
// empty (it says nothing sure of the document). A reply whose reading as a stream stops early (on
// an entity its document type declares) is looked at whole: one that parses comes back from its
// tree, without such protocols.
QString RespostaDaChave(const QString& resposta, const QString& protocolo, const QString& elementoChave,
                        const QString& chave);

// The same readings of a reply held as UTF-8: each gives what it gives for the QString of it.
QString ExtrairEntre(const RespostaXml& texto, const QString& inicio, const QString& fim);
QString ExtrairEntreTags(const RespostaXml& texto, const QString& inicio, const QString& fim);
QString ObterNRec(const RespostaXml& texto);
QString ObterChaveAcesso(const RespostaXml& texto, int tipo);
QString ObterMotivoProtNFe(const RespostaXml& texto);
QString ObterMotivoProtMDFe(const RespostaXml& texto);
RespostaXml RespostaDaChave(const RespostaXml& resposta, const QString& protocolo, const QString& elementoChave,
                            const QString& chave);

// Empty for exactly "&"; otherwise the value without blanks and control characters at its ends.
QString LimparValor(const QString& valor);
// The number with exactly n decimals, "." as separator, digits and that point only (a minus
// sign is dropped).
QString FormatarValor(double valor, int casas);
// A column value as a number with `casas` decimals (FormatarValor); a value that is no number
// raises ERobo "'<text>' is not a valid floating point value".
QString FormatarValorColuna(const QVariant& v, int casas);
// The last n characters of n zeros followed by the text.
QString CompletarZeros(const QString& texto, int n);
// 1-based position of the first occurrence, 0 when absent (an empty sub-text is absent).
int PosicaoTexto(const QString& sub, const QString& texto);
// The two-byte UTF-8 forms of "ç", "ã", "ú" and "á" (read as single bytes) replaced by the
// single Windows-1252 character. The text holds one character per byte, as read from a reply.
QByteArray CorrigirAcentos(const QByteArray& texto);
// The same on a text: its Windows-1252 form mended and decoded back ("Ã§" becomes "ç", a correct
// "ç" stays).
QString CorrigirAcentosTexto(const QString& texto);
QString UltimoCaractere(const QString& texto);
// A complete access key: exactly 44 digits (only such a key names a file).
bool ChaveAcesso44(const QString& texto);
// A column value as text: numbers in their shortest decimal form, null as empty.
QString TextoColuna(const QVariant& v);

}  // namespace robo
