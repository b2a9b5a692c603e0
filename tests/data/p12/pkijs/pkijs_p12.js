// Writes a PKCS#12 file with pkijs: the key in a pkcs8ShroudedKeyBag (PBES2, PBKDF2 with
// HMAC-SHA-256, AES-256-CBC), the certificate in a SafeContents encrypted the same way, and a
// password-based MAC (HMAC-SHA-256) over the AuthenticatedSafe, or with "signed" the public-key
// integrity mode (a SignedData by the same key). The Web Crypto engine is node's own
// (globalThis.crypto).
// Usage: node pkijs_p12.js KEY.pk8.der CERT.der PASSWORD OUT.p12 [signed]
const fs = require("fs");
const asn1js = require("asn1js");
const pkijs = require("pkijs");

pkijs.setEngine("node", new pkijs.CryptoEngine({ name: "node", crypto: globalThis.crypto }));

function arrayBuffer(buffer) {
  return buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength);
}

async function main() {
  const [keyPath, certPath, passwordText, outPath, integrity] = process.argv.slice(2);
  const signed = integrity === "signed";
  const password = arrayBuffer(Buffer.from(passwordText, "utf8"));
  const certificate = pkijs.Certificate.fromBER(arrayBuffer(fs.readFileSync(certPath)));
  const privateKeyInfo = pkijs.PrivateKeyInfo.fromBER(arrayBuffer(fs.readFileSync(keyPath)));
  const localKeyId = new pkijs.Attribute({
    type: "1.2.840.113549.1.9.21",
    values: [new asn1js.OctetString({ valueHex: new Uint8Array([1, 2, 3, 4]).buffer })],
  });
  const encryption = {
    password,
    contentEncryptionAlgorithm: { name: "AES-CBC", length: 256 },
    hmacHashAlgorithm: "SHA-256",
    iterationCount: 2048,
  };

  const pfx = new pkijs.PFX({
    parsedValue: {
      integrityMode: signed ? 1 : 0,
      authenticatedSafe: new pkijs.AuthenticatedSafe({
        parsedValue: {
          safeContents: [
            {
              privacyMode: 0,
              value: new pkijs.SafeContents({
                safeBags: [
                  new pkijs.SafeBag({
                    bagId: "1.2.840.113549.1.12.10.1.2",
                    bagValue: new pkijs.PKCS8ShroudedKeyBag({ parsedValue: privateKeyInfo }),
                    bagAttributes: [localKeyId],
                  }),
                ],
              }),
            },
            {
              privacyMode: 1,
              value: new pkijs.SafeContents({
                safeBags: [
                  new pkijs.SafeBag({
                    bagId: "1.2.840.113549.1.12.10.1.3",
                    bagValue: new pkijs.CertBag({ parsedValue: certificate }),
                    bagAttributes: [localKeyId],
                  }),
                ],
              }),
            },
          ],
        },
      }),
    },
  });
  const safeContents = pfx.parsedValue.authenticatedSafe.parsedValue.safeContents;
  await safeContents[0].value.safeBags[0].bagValue.makeInternalValues(encryption);
  await pfx.parsedValue.authenticatedSafe.makeInternalValues({ safeContents: [{}, encryption] });
  if (signed) {
    const privateKey = await globalThis.crypto.subtle.importKey(
        "pkcs8", arrayBuffer(fs.readFileSync(keyPath)),
        { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" }, false, ["sign"]);
    await pfx.makeInternalValues({ signingCertificate: certificate, privateKey,
                                   hashAlgorithm: "SHA-256" });
  } else {
    await pfx.makeInternalValues({
      password,
      iterations: 2048,
      pbkdf2HashAlgorithm: "SHA-256",
      hmacHashAlgorithm: "SHA-256",
    });
  }
  fs.writeFileSync(outPath, Buffer.from(pfx.toSchema().toBER(false)));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
