/* Writes a PKCS#12 file with its bags in exactly the order and with exactly the protection
 * given, which no producer's command line allows: each item becomes a bag of its own.
 *   make_p12 OUT (--mac PASSWORD | --no-mac) ITEM...
 *   ITEM: cert:FILE[:PASSWORD]  a certificate (PEM), in a bag encrypted with PASSWORD if given
 *         key:FILE[:PASSWORD]   a private key (PEM), shrouded with PASSWORD if given
 * Bags are protected with PBES2 AES-256 and GnuTLS's own iteration count. */
#include <gnutls/gnutls.h>
#include <gnutls/pkcs12.h>
#include <gnutls/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void check(int result, const char *what) {
  if (result < 0) {
    fprintf(stderr, "make_p12: %s: %s\n", what, gnutls_strerror(result));
    exit(1);
  }
}

static gnutls_datum_t load(const char *file) {
  gnutls_datum_t data;
  check(gnutls_load_file(file, &data), file);
  return data;
}

/* The header length of the DER element at `at`; its content length goes to `length`. */
static size_t header_length(const unsigned char *at, size_t *length) {
  size_t count = at[1] & 0x80 ? at[1] & 0x7F : 0;
  *length = count == 0 ? at[1] : 0;
  for (size_t i = 0; i < count; ++i) {
    *length = *length << 8 | at[2 + i];
  }
  return 2 + count;
}

/* GnuTLS always writes macData; a file without a MAC is the PFX with it cut off:
 * SEQUENCE { version, authSafe }. */
static void strip_mac(gnutls_datum_t *der) {
  size_t length;
  const size_t outer = header_length(der->data, &length);
  const unsigned char *version = der->data + outer;
  const size_t versionLength = header_length(version, &length) + length;
  const unsigned char *authSafe = version + versionLength;
  const size_t authSafeLength = header_length(authSafe, &length) + length;
  const size_t content = versionLength + authSafeLength;
  unsigned char *out = gnutls_malloc(6 + content);
  size_t count = 0;
  for (size_t rest = content; rest > 0; rest >>= 8) {
    ++count;
  }
  out[0] = 0x30;
  size_t at = 1;
  if (content < 0x80) {
    out[at++] = (unsigned char)content;
  } else {
    out[at++] = (unsigned char)(0x80 | count);
    for (size_t i = count; i > 0; --i) {
      out[at++] = (unsigned char)(content >> (8 * (i - 1)));
    }
  }
  memcpy(out + at, version, content);
  gnutls_free(der->data);
  der->data = out;
  der->size = (unsigned)(at + content);
}

static void add_item(gnutls_pkcs12_t p12, char *item) {
  char *kind = strtok(item, ":");
  char *file = strtok(NULL, ":");
  char *password = strtok(NULL, "");
  gnutls_datum_t pem = load(file);
  gnutls_pkcs12_bag_t bag;
  check(gnutls_pkcs12_bag_init(&bag), "bag");
  if (strcmp(kind, "cert") == 0) {
    gnutls_x509_crt_t crt;
    check(gnutls_x509_crt_init(&crt), "crt");
    check(gnutls_x509_crt_import(crt, &pem, GNUTLS_X509_FMT_PEM), file);
    check(gnutls_pkcs12_bag_set_crt(bag, crt), "set crt");
    if (password != NULL) {
      check(gnutls_pkcs12_bag_encrypt(bag, password, GNUTLS_PKCS_PBES2_AES_256), "encrypt");
    }
    gnutls_x509_crt_deinit(crt);
  } else {
    gnutls_x509_privkey_t key;
    check(gnutls_x509_privkey_init(&key), "key");
    check(gnutls_x509_privkey_import(key, &pem, GNUTLS_X509_FMT_PEM), file);
    check(gnutls_pkcs12_bag_set_privkey(bag, key, password,
                                        password != NULL ? GNUTLS_PKCS_PBES2_AES_256
                                                         : GNUTLS_PKCS_PLAIN),
          "set key");
    gnutls_x509_privkey_deinit(key);
  }
  check(gnutls_pkcs12_set_bag(p12, bag), "set bag");
  gnutls_pkcs12_bag_deinit(bag);
  gnutls_free(pem.data);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: make_p12 OUT (--mac PASSWORD | --no-mac) ITEM...\n");
    return 2;
  }
  gnutls_pkcs12_t p12;
  check(gnutls_pkcs12_init(&p12), "pkcs12");
  const char *mac = strcmp(argv[2], "--mac") == 0 ? argv[3] : NULL;
  for (int i = mac != NULL ? 4 : 3; i < argc; ++i) {
    add_item(p12, argv[i]);
  }
  check(gnutls_pkcs12_generate_mac2(p12, GNUTLS_MAC_SHA256, mac != NULL ? mac : ""), "mac");
  gnutls_datum_t out;
  check(gnutls_pkcs12_export2(p12, GNUTLS_X509_FMT_DER, &out), "export");
  if (mac == NULL) {
    strip_mac(&out);
  }
  FILE *file = fopen(argv[1], "wb");
  if (file == NULL || fwrite(out.data, 1, out.size, file) != out.size || fclose(file) != 0) {
    perror(argv[1]);
    return 1;
  }
  gnutls_free(out.data);
  gnutls_pkcs12_deinit(p12);
  return 0;
}
