# Keys and certificates for the tests, made once per build tree with the openssl command-line tool:
#   ca.pem / ca.key                  the test CA, the only authority the updater tests trust
#   server.pem / server.key          127.0.0.1 (and localhost), issued by the test CA
#   otherhost.pem / otherhost.key    a valid certificate of the test CA for another host name
#   selfsigned.pem / selfsigned.key  127.0.0.1, issued by no one the tests trust
#   publisher.key / publisher.pub    the publisher's code-signing key pair
#   stranger.key / stranger.pub      someone else's signing key pair
#   rsa.key / rsa.pub                 a publisher key pair of the other supported kind (RSA)
#   ed25519.key / ed25519.pub         a key of a kind the check does not take
#   codesigning.pem / codesigning.key an Authenticode signing certificate of the test CA for the
#                                     publisher "Velmora Test Publisher" (codesigning-chain.pem: with the CA;
#                                     codesigning.sha256: SHA-256 of its public key, DER SubjectPublicKeyInfo)
#   impostor.pem / impostor.key       the same CA's signing certificate with the same name for another key
#                                     (impostor-chain.pem: with the CA)
# Nothing here is used outside the test build.

find_program(VELMORA_OPENSSL openssl REQUIRED)

function(_velmora_openssl dir)
    execute_process(COMMAND ${VELMORA_OPENSSL} ${ARGN}
                    WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed: ${error}")
    endif()
endfunction()

function(_velmora_key dir name)
    _velmora_openssl(${dir} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${name}.key)
endfunction()

# A certificate of the test CA for `cn` with the subject alternative names `san`.
function(_velmora_issue dir name serial cn san)
    _velmora_key(${dir} ${name})
    file(WRITE ${dir}/${name}.ext "basicConstraints=critical,CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature\n"
                                  "extendedKeyUsage=serverAuth\n"
                                  "subjectAltName=${san}\n")
    _velmora_openssl(${dir} req -new -key ${name}.key -subj "/CN=${cn}" -out ${name}.csr)
    _velmora_openssl(${dir} x509 -req -in ${name}.csr -CA ca.pem -CAkey ca.key -set_serial ${serial}
                     -days 3650 -sha256 -extfile ${name}.ext -out ${name}.pem)
endfunction()

function(velmora_test_keys dir)
    # Bump when the set changes, so that existing build trees make the new files.
    if(EXISTS ${dir}/done-4)
        return()
    endif()
    file(MAKE_DIRECTORY ${dir})

    _velmora_key(${dir} ca)
    _velmora_openssl(${dir} req -x509 -new -key ca.key -subj "/CN=Velmora Test CA" -days 3650 -sha256
                     -addext "basicConstraints=critical,CA:TRUE"
                     -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem)
    _velmora_issue(${dir} server 2 "127.0.0.1" "IP:127.0.0.1,DNS:localhost")
    _velmora_issue(${dir} otherhost 3 "other.invalid" "DNS:other.invalid")

    _velmora_key(${dir} selfsigned)
    _velmora_openssl(${dir} req -x509 -new -key selfsigned.key -subj "/CN=127.0.0.1" -days 3650 -sha256
                     -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out selfsigned.pem)

    foreach(signer publisher stranger)
        _velmora_key(${dir} ${signer})
    endforeach()
    _velmora_openssl(${dir} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key)
    _velmora_openssl(${dir} genpkey -algorithm ED25519 -out ed25519.key)
    foreach(signer publisher stranger rsa ed25519)
        _velmora_openssl(${dir} pkey -in ${signer}.key -pubout -out ${signer}.pub)
    endforeach()

    file(WRITE ${dir}/codesigning.ext "basicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature\n"
                                      "extendedKeyUsage=codeSigning\n")
    set(serial 4)
    file(READ ${dir}/ca.pem authority)
    foreach(signer codesigning impostor)
        _velmora_openssl(${dir} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ${signer}.key)
        _velmora_openssl(${dir} req -new -key ${signer}.key -subj "/CN=Velmora Test Publisher" -out ${signer}.csr)
        _velmora_openssl(${dir} x509 -req -in ${signer}.csr -CA ca.pem -CAkey ca.key -set_serial ${serial}
                         -days 3650 -sha256 -extfile codesigning.ext -out ${signer}.pem)
        math(EXPR serial "${serial} + 1")
        file(READ ${dir}/${signer}.pem leaf)
        file(WRITE ${dir}/${signer}-chain.pem "${leaf}${authority}")
    endforeach()
    _velmora_openssl(${dir} pkey -in codesigning.key -pubout -outform DER -out codesigning.der)
    file(SHA256 ${dir}/codesigning.der keyhash)
    file(WRITE ${dir}/codesigning.sha256 "${keyhash}")
    file(WRITE ${dir}/done-4 "")
endfunction()
